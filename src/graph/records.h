// The factor graph of one tree.
//
// Id scheme: nodes are 1..N, the root is 1 and every child has a larger id than its parent.
// Variable id = node id. The transition factor below node p has id p + 1 (written F(p)); the
// initial factor above the root has id 1. A stored message is addressed by the id of the variable
// at its other end (its peer id). For a factor f and a neighbouring variable v, v < f holds exactly
// when v is f's parent-side variable; the root counts as child side of the initial factor.
#pragma once

#include <vector>

#include "graph/sparse_rows.h"
#include "numeric/nested_types.h"

namespace quillon {

struct msgD {
  RealVector values;  // K values; sum-product stores them normalised to sum 1
  int peerId = 0;
};

struct msgB {
  IntVector indices;  // arg-max states of a max-sum message
  int peerId = 0;
};

struct msgAccLog {
  double logValue = 0.0;  // ln of a normaliser, plus the log values it was computed from
  int peerId = 0;
};

struct variableNode {
  IntVector parentFactors;
  IntVector childFactors;
  IntVector parentVariables;
  IntVector childVariables;
  IntVector neighborFactors;
  IntVector neighborVariables;
  int isFixed = 0;
  int strainId = 0;
  int id = 0;
  int auxValue = 0;
  int numStates = 0;
  Matrix fixedValues;
  int numNeighborVariables = 0;
  int numNeighborFactors = 0;
  int receivedCount = 0;
  int pendingSends = 0;
  int auxCount = 0;
  int numChildFactors = 0;
  int downDepth = 0;
  int upDepth = 0;
};

struct factorNode {
  IntVector parentFactors;
  IntVector childFactors;
  IntVector parentVariables;
  IntVector childVariables;
  IntVector neighborVariables;
  int id = 0;
  int isInitial = 0;
  int isDivision = 0;
  int auxInt1 = 0;
  int auxInt2 = 0;
  int numNeighborVariables = 0;
  int receivedCount = 0;
  int pendingSends = 0;
  int downMark = 0;
  int upMark = 0;
  int auxInt3 = 0;
  Matrix auxMatrix;
  Array3 auxTensor;
  // 2N rows; row c holds the emission likelihoods of child c (the root for the initial factor).
  SparseRows emissions;
  IntVector pairPermutation;
  IntMatrix pairMarginalIndex;
  std::vector<msgD> sentUp;
  std::vector<msgD> sentDown;
  std::vector<msgD> receivedFromAbove;
  std::vector<msgD> receivedFromBelow;
  RealVector sentUpScale;
  RealVector sentDownScale;
  RealVector scale3;
  RealVector scale4;
  std::vector<msgAccLog> receivedFromBelowLog;
  std::vector<msgAccLog> receivedFromAboveLog;
  std::vector<msgAccLog> sentUpLog;
  std::vector<msgAccLog> sentDownLog;
  std::vector<msgB> argMaxDown;
  std::vector<msgB> argMaxUp;
};

struct factorGraph {
  std::vector<factorNode> factorNodes;      // indexed by factor id, 2N entries
  std::vector<variableNode> variableNodes;  // indexed by variable id, 2N entries
  int maxStrainId = 0;
  int maxNodeId = 0;
  IntVector seqFactorIds;
  IntVector divFactorIds;
  IntVector leafIds;
  IntVector auxIds;
  IntMatrix strainParentPairs;  // {parent strain, new strain} per child of a division
};

// Transition matrices shared by every factor of a graph.
struct transitionMatrices {
  Array3 divMatrices;  // [0]: K x K*K division matrix; [1]: its columns permuted (children swapped)
  Array3 seqMatrices;  // [0]: K x K sequential matrix
  Array3 initMatrices;  // [0][0]: the root-state distribution
};

// Position of the first entry whose peerId equals key, or -1.
int findMessage(const std::vector<msgAccLog>& list, int key);
int findMessage(const std::vector<msgB>& list, int key);
int findMessage(const std::vector<msgD>& list, int key);

}  // namespace quillon
