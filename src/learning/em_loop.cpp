// The expectation-maximisation loop shared by both Baum-Welch drivers.
#include "learning/em_loop.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "learning/reestimation.h"
#include "numeric/console.h"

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

// Runs the three tests and the E-step of every tree; returns the per-tree log-likelihoods.
RealVector eStep(const trainingTrees& trees, int numTrees, const modelTransitions& model,
                 const emissionFamily& family, IntVector& skip, posteriorSets& posteriors) {
  RealVector perTree(static_cast<std::size_t>(numTrees), family.unscored);
  for (int i = 0; i < numTrees; ++i) {
    const std::size_t tree = static_cast<std::size_t>(i);
    const bool usableShape = passesTreeTest(trees.parentIds.at(tree).ids);
    if (!usableShape) skip[tree] = 1;
    if (!family.hasObservations(i)) {
      skip[tree] = 1;
      continue;
    }
    if (!usableShape) continue;
    treeEStepResult result = treeEStep(trees, i, family.emissionMatrix(i), model);
    if (!result.scored) {
      skip[tree] = 1;
      continue;
    }
    posteriors.sequential[tree] = std::move(result.sequentialPosteriors);
    posteriors.divisions[tree] = std::move(result.divisionPosteriors);
    posteriors.nodes[tree] = std::move(result.nodePosteriors);
    perTree[tree] = result.logLikelihood;
  }
  return perTree;
}

void mStep(modelTransitions& model, const emissionFamily& family, const IntVector& skip,
           const posteriorSets& posteriors, int k, int c) {
  model.initProb.at(0) = calculatePI(k, posteriors.nodes, skip);
  model.transMatSeq = calculateTransProbSeq(k, skip, posteriors.sequential);
  model.transMatDiv = calculateTransProbDiv(k, c, skip, posteriors.divisions);
  family.reestimateEmissions(posteriors, skip);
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
  const std::size_t count = static_cast<std::size_t>(numTrees);
  IntVector skip(count, 0);
  posteriorSets posteriors{std::vector<ypsilon>(count), std::vector<eijSeq>(count),
                           std::vector<eijDiv>(count)};
  logLikelihoodHistory history;
  double previous = 0.0;
  double total = 0.0;
  for (int counter = 0;; ++counter) {
    checkInterrupt();
    const RealVector perTree = eStep(trees, numTrees, model, family, skip, posteriors);
    if (counter != 0) previous = total;
    total = 0.0;
    for (int i = 0; i < numTrees; ++i) {
      const std::size_t tree = static_cast<std::size_t>(i);
      if (family.hasObservations(i) && skip[tree] == 0) total += perTree[tree];
    }
    history.loglik.push_back(total);
    history.loglikTrees.push_back(perTree);
    if (counter != 0 && (hasConverged(previous, total) || counter > kLastIteration)) break;
    mStep(model, family, skip, posteriors, k, c);
    consoleWrite(progressText(total));
  }
  return history;
}

}  // namespace quillon
