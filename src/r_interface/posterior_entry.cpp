// RWrapperPosterior: one E-step with the given parameters, no re-estimation. It returns what
// training computes in its first E-step: every node's state posterior and every tree's
// log-likelihood, under the same skip rules.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "learning/emission_matrix.h"
#include "learning/forest_estep.h"
#include "numeric/parallel.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/training_arguments.h"

namespace quillon {

namespace {

// One E-step with the caller's parameters; the family's M-step is never called.
forestStore posteriors(const trainingArguments& a) {
  const modelParameters& p = a.model;
  const trainingTrees trees{a.nodeIds,   a.parentIds,       p.pairMarginalIndex,
                            a.pairTable, p.pairPermutation, a.mode};
  const modelTransitions model{p.initProb, p.transMatSeq, p.transMatDiv};
  const int k = a.sizes.k;
  gaussianStates states;
  const emissionFamily family{
      std::numeric_limits<double>::quiet_NaN(),
      [&a](int tree) {
        const std::size_t t = static_cast<std::size_t>(tree);
        return a.sizes.continuous ? !a.continuous.at(t).obs.empty() : !a.discrete.at(t).obs.empty();
      },
      a.sizes.continuous ? a.sizes.d : 0,
      [&](int first) {
        if (!a.sizes.continuous) return;
        const Matrix& obs = a.continuous[static_cast<std::size_t>(first)].obs;
        RealVector probe(obs.size());
        for (std::size_t c = 0; c < obs.size(); ++c) probe[c] = obs[c].at(0);
        states = makeGaussianStates(p.mu, p.sigma, k, probe.data());
      },
      [&](int tree, double* out, double* scratch) {
        const std::size_t t = static_cast<std::size_t>(tree);
        if (a.sizes.continuous) {
          gaussianEmissions(states, a.continuous[t].obs, scratch, out);
        } else {
          discreteEmissions(a.discrete[t].obs, p.emission, k, out);
        }
      },
      nullptr,
      nullptr};
  forestStore store = makeForestStore(trees, a.t, k, a.sizes.c, family, false);
  forestEStep(store, trees, model, family);
  return store;
}

SEXP posteriorResult(const forestStore& store, int k) {
  static const char* const names[] = {"posterior", "loglik", "total"};
  SEXP list = protectedNamedList(names, 3);
  const std::size_t count = store.results.size();
  SEXP matrices = protectedList(static_cast<int>(count));
  SET_VECTOR_ELT(list, 0, matrices);
  Rf_unprotect(1);
  RealVector loglik(count, std::numeric_limits<double>::quiet_NaN());
  // Summed in tree order over the scored trees, as training sums its first total.
  double total = 0.0;
  std::vector<double*> targets(count, nullptr);
  for (int tree : store.order) {
    const std::size_t t = static_cast<std::size_t>(tree);
    loglik[t] = store.results[t].logLikelihood;
    total += store.results[t].logLikelihood;
    SEXP matrix = newRealMatrix(store.trees[t].n, k);
    SET_VECTOR_ELT(matrices, static_cast<R_xlen_t>(t), matrix);
    targets[t] = REAL(matrix);
  }
  // The matrices are R's, allocated above; the workers only copy values into them.
  parallelFor(static_cast<int>(store.order.size()), threadCount(), [&](int item, int) {
    const std::size_t t = static_cast<std::size_t>(store.order[static_cast<std::size_t>(item)]);
    writeColumnMajor(store.results[t].posteriors.data(), store.trees[t].n, k, targets[t]);
  });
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
