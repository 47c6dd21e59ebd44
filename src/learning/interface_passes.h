// The interface's posteriors of every tree under one model, each tree under its group's parameters
// (groups, one emModel per group): every tree shape, missing measurements, likelihoods in log
// space. Trees run on threadCount() workers.
#pragma once

#include <functional>
#include <vector>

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

}  // namespace quillon
