// The interface's decoding of every tree under one model, each tree under its group's parameters
// (groups, one emModel per group): every tree shape, missing measurements, max-sum in natural logs
// in double precision. Trees, and the pieces of large ones, run on threadCount() workers. Throws
// std::invalid_argument when a covariance is not positive definite or a tree's group has no
// parameters.
#pragma once

#include <functional>
#include <vector>

#include "inference/flat_max_sum.h"
#include "learning/exact_em.h"

namespace quillon {

// A decoded tree by node id (index 0 unused): every node's state counted from 0 and its strain;
// strainPairs holds (parent strain, new strain) for every daughter of a division, in row order.
struct decodedStates {
  const int* state;
  const int* strain;
  const std::vector<int>* strainPairs;
  // The strain of v's parent; a root's own.
  int parentStrain(const flatTree& tree, int v) const {
    const int p = tree.parent[v];
    return strain[p == 0 ? v : p];
  }
};

// Max-sum decoding in natural logs (flat_viterbi.h): ties go to the lowest state. A node
// impossible in every state leaves its tree's path undefined (all scores -inf); such a tree takes
// the lowest states. The paths hold one row per node in id order.
std::vector<decodedTree> interfaceDecode(const emData& data, const std::vector<emModel>& groups);
// Takes a decoded tree in runs of ids: take(tree, lo, hi, states) for nodes lo..hi, on some
// worker, the runs of a tree covering 1..n once each; the arrays are valid during the call only.
using decodedTake = std::function<void(int tree, int lo, int hi, const decodedStates&)>;
// The same handing every tree's decoding to take. A tree of more than decodingPieceNodes(data,
// threadCount()) nodes is decoded in pieces on several threads (flat_viterbi.h), so that a single
// large tree or a forest of a few keeps every thread busy; the states are the same.
void interfaceDecode(const emData& data, const std::vector<emModel>& groups,
                     const decodedTake& take);
// With pieces of at most `most` nodes (0: every tree whole).
void interfaceDecode(const emData& data, const std::vector<emModel>& groups,
                     const decodedTake& take, int most);
// The most nodes of a piece on `workers` threads: about an eighth of a thread's share of the
// nodes, at least 8192; 0 (every tree whole) on one thread.
int decodingPieceNodes(const emData& data, int workers);

}  // namespace quillon
