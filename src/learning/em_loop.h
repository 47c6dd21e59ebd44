// The expectation-maximisation loop shared by both Baum-Welch drivers. The drivers supply what
// depends on the emission family: which trees carry observations, the emission matrix of a tree
// and the re-estimation of the emission parameters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "learning/tree_estep.h"

namespace quillon {

// Posteriors of every tree; a tree's entries keep their last content while it is skipped.
struct posteriorSets {
  std::vector<ypsilon> nodes;
  std::vector<eijSeq> sequential;
  std::vector<eijDiv> divisions;
};

struct emissionFamily {
  double unscored;  // per-tree log-likelihood recorded for a tree not scored in an E-step
  std::function<bool(int)> hasObservations;
  std::function<Matrix(int)> emissionMatrix;  // n x K, under the current emission parameters
  std::function<void(const posteriorSets&, const IntVector& skip)> reestimateEmissions;
};

struct logLikelihoodHistory {
  RealVector loglik;   // total of every E-step
  Matrix loglikTrees;  // per-tree values of every E-step
};

// Iterates E-step and M-step over numTrees trees until the relative change of the total
// log-likelihood falls below 1e-4 or 32 E-steps have run; model holds the parameters of the last
// E-step on return. A tree once skipped (tree test, no observations, division test) stays
// excluded from every later total and M-step.
logLikelihoodHistory runBaumWelch(const trainingTrees& trees, int numTrees, modelTransitions& model,
                                  const emissionFamily& family);

// The progress text printed after every M-step.
std::string progressText(double total);

}  // namespace quillon
