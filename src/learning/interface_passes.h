// The interface's posteriors and decoding of every tree under one model, each tree under its
// group's parameters (groups, one emModel per group): every tree shape, missing measurements,
// likelihoods in log space, decoding in double precision. Trees run on threadCount() workers.
#pragma once

#include <functional>
#include <vector>

#include "inference/flat_max_sum.h"
#include "learning/exact_em.h"
#include "learning/flat_estep.h"

namespace quillon {

struct treePosteriors {
  std::vector<double> posteriors;  // n x k, row v - 1 for node v; NaN for an impossible tree
  double loglik = 0.0;             // -inf when some node is impossible in every state
};

// Both throw std::invalid_argument when a covariance is not positive definite or a tree's group
// has no parameters.
std::vector<treePosteriors> interfacePosteriors(const emData& data,
                                                const std::vector<emModel>& groups);
// Takes the node posteriors of the trees as the downward sweeps make them, on the worker of each
// tree: tree(t) first, then node(t, v, p) for every node v (1-based) of tree t, p its k
// posteriors (valid during the call only; NaN for every node of an impossible tree).
class posteriorSink {
 public:
  virtual ~posteriorSink() = default;
  virtual void tree(int t) const = 0;
  virtual void node(int t, int v, const double* p) const = 0;
};

// The same handing every node's posteriors to the sink instead of keeping them: returns the trees'
// log-likelihoods.
std::vector<double> interfacePosteriors(const emData& data, const std::vector<emModel>& groups,
                                        const posteriorSink& sink);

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
