// The expectation-maximisation loop shared by both Baum-Welch drivers.
#include "learning/em_loop.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "learning/reestimation.h"
#include "numeric/console.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

// The iteration counter beyond which the loop stops whatever the change: with the counter
// starting at 0 this allows at most 32 E-steps.
constexpr int kLastIteration = 30;
constexpr double kRelativeTolerance = 0.0001;
// Keeps the relative change defined when both totals are 0.
constexpr double kTinyDenominator = 2.2204e-16;

bool hasConverged(double previous, double total) {
  return std::fabs(previous - total) / (std::fabs(previous) + std::fabs(total) + kTinyDenominator) <
         kRelativeTolerance;
}

// Truncates toward zero. A value with no int counterpart gets the nearest int limit, and NaN
// (for instance from a zero likelihood) INT_MIN, the value an out-of-range conversion gives on
// common hardware.
int truncatedTotal(double total) {
  if (std::isnan(total) || total <= static_cast<double>(INT_MIN) - 1.0) return INT_MIN;
  if (total >= static_cast<double>(INT_MAX) + 1.0) return INT_MAX;
  return static_cast<int>(total);
}

// The per-tree log-likelihoods of one E-step.
RealVector eStep(forestStore& store, const trainingTrees& trees, int numTrees,
                 const modelTransitions& model, const emissionFamily& family) {
  RealVector perTree(static_cast<std::size_t>(numTrees), family.unscored);
  forestEStep(store, trees, model, family);
  for (int tree : store.order) {
    perTree[static_cast<std::size_t>(tree)] =
        store.results[static_cast<std::size_t>(tree)].logLikelihood;
  }
  return perTree;
}

// The transition M-step reads each tree's summed pair posteriors as a record holding one matrix,
// and its root posterior as a record holding one row.
void mStep(modelTransitions& model, const emissionFamily& family, const forestStore& store, int k,
           int c) {
  const std::size_t count = store.results.size();
  std::vector<ypsilon> roots(count);
  std::vector<eijSeq> sequential(count);
  std::vector<eijDiv> divisions(count);
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t cc = static_cast<std::size_t>(c);
  for (int tree : store.order) {
    const std::size_t t = static_cast<std::size_t>(tree);
    const treeEStepSums& r = store.results[t];
    roots[t].prob = {
        RealVector(r.posteriors.begin(), r.posteriors.begin() + static_cast<std::ptrdiff_t>(kk))};
    Matrix seq(kk, RealVector(kk));
    for (std::size_t i = 0; i < kk; ++i) {
      for (std::size_t j = 0; j < kk; ++j) seq[i][j] = r.sequential[i * kk + j];
    }
    sequential[t].prob = {std::move(seq)};
    Matrix div(kk, RealVector(cc));
    for (std::size_t i = 0; i < kk; ++i) {
      for (std::size_t j = 0; j < cc; ++j) div[i][j] = r.division[i * cc + j];
    }
    divisions[t].prob = {std::move(div)};
  }
  model.initProb.at(0) = calculatePI(k, roots, store.skip);
  model.transMatSeq = calculateTransProbSeq(k, store.skip, sequential);
  model.transMatDiv = calculateTransProbDiv(k, c, store.skip, divisions);
  family.reestimateEmissions(store.results, store.skip);
}

}  // namespace

std::string progressText(double total) {
  char text[32];
  std::snprintf(text, sizeof text, "Log-Likelihood: %d", truncatedTotal(total));
  return text;
}

logLikelihoodHistory runBaumWelch(const trainingTrees& trees, int numTrees, modelTransitions& model,
                                  const emissionFamily& family) {
  const int k = static_cast<int>(model.transMatSeq.size());
  const int c = static_cast<int>(model.transMatDiv.at(0).size());
  forestStore store = makeForestStore(trees, numTrees, k, c, family, true);
  logLikelihoodHistory history;
  double previous = 0.0;
  double total = 0.0;
  for (int counter = 0;; ++counter) {
    pollInterrupt();
    const RealVector perTree = eStep(store, trees, numTrees, model, family);
    if (counter != 0) previous = total;
    total = 0.0;
    for (int tree : store.order) total += perTree[static_cast<std::size_t>(tree)];
    history.loglik.push_back(total);
    history.loglikTrees.push_back(perTree);
    if (counter != 0 && (hasConverged(previous, total) || counter > kLastIteration)) break;
    mStep(model, family, store, k, c);
    consoleWrite(progressText(total));
  }
  return history;
}

}  // namespace quillon
