// The E-step over every tree of a training set, trees on several threads. The store holds what
// stays fixed across iterations (the trees' topology) and every buffer the E-step writes, all
// sized once per call on the calling thread.
#pragma once

#include <functional>
#include <vector>

#include "learning/flat_estep.h"
#include "learning/tree_estep.h"

namespace quillon {

// What depends on the emission family.
struct emissionFamily {
  double unscored;  // per-tree log-likelihood recorded for a tree that is not scored
  std::function<bool(int)> hasObservations;  // any thread
  int scratchSize;                           // values of scratch space emissions() needs
  // Calling thread, once per E-step before any tree: firstTree is the first tree scored.
  std::function<void(int firstTree)> prepare;
  // Any thread: the n x K likelihoods of a tree under the current parameters.
  std::function<void(int tree, double* out, double* scratch)> emissions;
  // Any thread, right after a tree's E-step (may be empty): what the emission M-step needs.
  std::function<void(int tree, const double* posteriors)> summarise;
  // Calling thread: new emission parameters from the trees whose skip flag is 0.
  std::function<void(const std::vector<treeEStepSums>& results, const IntVector& skip)>
      reestimateEmissions;
};

struct forestStore {
  std::vector<flatTree> trees;  // built for the scored trees only
  IntVector skip;               // 1 for a tree no E-step scores (shape test, no observations)
  std::vector<treeEStepSums> results;
  std::vector<eStepWorkspace> workspaces;  // one per worker
  pairStates pairs;
  std::vector<int> order;  // the scored trees, in tree order
  bool withPairs = true;   // whether the E-step sums the pair posteriors (the M-step needs them)
};

forestStore makeForestStore(const trainingTrees& trees, int numTrees, int k, int c,
                            const emissionFamily& family, bool withPairs);

// Scores every tree not skipped under the given parameters, filling store.results.
void forestEStep(forestStore& store, const trainingTrees& trees, const modelTransitions& model,
                 const emissionFamily& family);

}  // namespace quillon
