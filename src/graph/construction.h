// Building the hidden-Markov-tree factor graph of one tree.
#pragma once

#include "graph/records.h"

namespace quillon {

// Fills graph from the node list of one tree. nodeIds[0] must be the root (id 1), every node must
// come after its parent and have a larger id, at most two children per node, and the root exactly
// one child. emissionRows[c - 1] holds the K emission likelihoods of node c.
// Throws std::invalid_argument for an empty node list or a root without a child.
void createHMT(factorGraph& graph, const IntVector& nodeIds, const IntVector& parentIds,
               const IntMatrix& pairMarginalIndex, int logDomainSeed, int numStates,
               const IntVector& pairPermutation, char mode, const Matrix& emissionRows,
               int seedLength, int spare);

void addVariableNode(variableNode& node, int id, int isFixed, int auxValue,
                     IntVector childVariables, IntVector parentVariables, IntVector childFactors,
                     IntVector parentFactors, int numStates, int strainId);

void addFactorNode(factorNode& node, int id, SparseRows emissions, IntVector childVariables,
                   IntVector parentVariables, IntVector childFactors, IntVector parentFactors,
                   const IntMatrix& pairMarginalIndex, int lastId, int logDomainSeed,
                   int isDivision, int spare, const IntVector& pairPermutation, int seedLength);

// Sorted set union of a and b.
IntVector unionV(const IntVector& a, const IntVector& b);

}  // namespace quillon
