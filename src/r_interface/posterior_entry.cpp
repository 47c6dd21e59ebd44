// RWrapperPosterior: one E-step with the given parameters, no re-estimation. It returns what
// training computes in its first E-step: every node's state posterior and every tree's
// log-likelihood, under the same skip rules.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "learning/emission_matrix.h"
#include "learning/tree_estep.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/training_arguments.h"

namespace quillon {

namespace {

struct treePosterior {
  bool scored = false;
  Matrix nodes;  // n x K, row u - 1 = node u
  double logLikelihood = std::numeric_limits<double>::quiet_NaN();
};

Matrix treeEmissions(const trainingArguments& a, int tree) {
  const std::size_t i = static_cast<std::size_t>(tree);
  if (a.sizes.continuous) {
    return gaussianEmissionMatrix(a.continuous[i].obs, a.model.mu, a.model.sigma, a.sizes.k);
  }
  return discreteEmissionMatrix(a.discrete[i].obs, a.model.emission, a.sizes.k);
}

std::vector<treePosterior> posteriors(const trainingArguments& a) {
  const modelParameters& p = a.model;
  const trainingTrees trees{a.nodeIds,   a.parentIds,       p.pairMarginalIndex,
                            a.pairTable, p.pairPermutation, a.mode};
  const modelTransitions model{p.initProb, p.transMatSeq, p.transMatDiv};
  std::vector<treePosterior> out(static_cast<std::size_t>(a.t));
  for (int i = 0; i < a.t; ++i) {
    if (!isTrainableTree(a, i)) continue;
    const Matrix emissions = treeEmissions(a, i);
    treeEStepResult result = treeEStep(trees, i, emissions, model);
    if (!result.scored) continue;
    treePosterior& tree = out[static_cast<std::size_t>(i)];
    tree.scored = true;
    tree.logLikelihood = result.logLikelihood;
    // The posterior record has a trailing empty row after the n node rows.
    tree.nodes.assign(
        result.nodePosteriors.prob.begin(),
        result.nodePosteriors.prob.begin() + static_cast<std::ptrdiff_t>(emissions.size()));
  }
  return out;
}

SEXP posteriorResult(const std::vector<treePosterior>& trees, int k) {
  static const char* const names[] = {"posterior", "loglik", "total"};
  SEXP list = protectedNamedList(names, 3);
  SEXP matrices = protectedList(static_cast<int>(trees.size()));
  SET_VECTOR_ELT(list, 0, matrices);
  Rf_unprotect(1);
  RealVector loglik;
  // Summed in tree order over the scored trees, as training sums its first total.
  double total = 0.0;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    loglik.push_back(trees[i].logLikelihood);
    if (!trees[i].scored) continue;
    total += trees[i].logLikelihood;
    SET_VECTOR_ELT(matrices, static_cast<R_xlen_t>(i), RPREPAREMATWITHDIM(trees[i].nodes, k));
  }
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(loglik));
  SET_VECTOR_ELT(list, 2, RPREPAREVECT(RealVector{total}));
  Rf_unprotect(1);
  return list;
}

SEXP posterior(const SEXP* args) {
  const trainingArguments a = checkedTrainingArguments("RWrapperPosterior", args);
  return posteriorResult(posteriors(a), a.sizes.k);
}

}  // namespace

}  // namespace quillon

extern "C" SEXP RWrapperPosterior(SEXP initProb, SEXP transMatSeq, SEXP transMatDiv, SEXP emission,
                                  SEXP observations, SEXP nodeIds, SEXP parentIds,
                                  SEXP pairMarginalIndex, SEXP pairPermutation, SEXP mode,
                                  SEXP pairTable, SEXP k, SEXP c, SEXP t, SEXP d, SEXP m,
                                  SEXP sigma, SEXP mu) {
  return quillon::entryCallWith(quillon::posterior, initProb, transMatSeq, transMatDiv, emission,
                                observations, nodeIds, parentIds, pairMarginalIndex,
                                pairPermutation, mode, pairTable, k, c, t, d, m, sigma, mu);
}
