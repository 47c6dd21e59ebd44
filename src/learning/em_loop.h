// The expectation-maximisation loop shared by both Baum-Welch drivers. The drivers supply what
// depends on the emission family (forest_estep.h).
#pragma once

#include <string>

#include "learning/forest_estep.h"

namespace quillon {

struct logLikelihoodHistory {
  RealVector loglik;   // total of every E-step
  Matrix loglikTrees;  // per-tree values of every E-step
};

// Iterates E-step and M-step over numTrees trees until the relative change of the total
// log-likelihood falls below 1e-4 or 32 E-steps have run; model holds the parameters of the last
// E-step on return. A tree that fails the shape test or has no observations is left out of every
// total and M-step.
logLikelihoodHistory runBaumWelch(const trainingTrees& trees, int numTrees, modelTransitions& model,
                                  const emissionFamily& family);

// The progress text printed after every M-step.
std::string progressText(double total);

}  // namespace quillon
