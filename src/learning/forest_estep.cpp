#include "learning/forest_estep.h"

#include <algorithm>
#include <cstddef>

#include "inference/flat_model.h"
#include "numeric/parallel.h"

namespace quillon {

forestStore makeForestStore(const trainingTrees& trees, int numTrees, int k, int c,
                            const emissionFamily& family, bool withPairs) {
  const std::size_t count = static_cast<std::size_t>(std::max(numTrees, 0));
  forestStore store;
  store.withPairs = withPairs;
  store.trees.resize(count);
  store.skip.assign(count, 0);
  store.results.resize(count);
  // The tree test reads every parent id, so it runs on the workers, each counting into its own
  // buffer sized here.
  std::size_t longest = 0;
  for (std::size_t tree = 0; tree < count; ++tree) {
    longest = std::max(longest, trees.parentIds.at(tree).ids.size());
  }
  const int testers = std::max(1, std::min(threadCount(), static_cast<int>(count)));
  std::vector<IntVector> counts(static_cast<std::size_t>(testers));
  for (IntVector& c : counts) c.reserve(longest + 1);
  parallelFor(static_cast<int>(count), testers, [&](int tree, int worker) {
    const IntVector& parents = trees.parentIds[static_cast<std::size_t>(tree)].ids;
    const bool scored = passesTreeTest(parents, counts[static_cast<std::size_t>(worker)]) &&
                        family.hasObservations(tree);
    store.skip[static_cast<std::size_t>(tree)] = scored ? 0 : 1;
  });
  int largest = 0;
  for (std::size_t tree = 0; tree < count; ++tree) {
    if (store.skip[tree] != 0) continue;
    sizeFlatTree(store.trees[tree], trees.nodeIds.at(tree).ids.size());
    const int n = store.trees[tree].n;
    reserveSums(store.results[tree], n, k, c);
    largest = std::max(largest, n);
    store.order.push_back(static_cast<int>(tree));
  }
  const int workers = std::max(1, std::min(threadCount(), static_cast<int>(store.order.size())));
  parallelFor(static_cast<int>(store.order.size()), workers, [&](int item, int) {
    const std::size_t tree = static_cast<std::size_t>(store.order[static_cast<std::size_t>(item)]);
    fillFlatTree(store.trees[tree], trees.nodeIds[tree].ids, trees.parentIds[tree].ids);
  });
  store.workspaces.resize(static_cast<std::size_t>(workers));
  for (eStepWorkspace& w : store.workspaces) reserveEStep(w, largest, k, c, family.scratchSize);
  store.pairs = pairStatesOf(trees.pairTable, k, c);
  return store;
}

void forestEStep(forestStore& store, const trainingTrees& trees, const modelTransitions& model,
                 const emissionFamily& family) {
  if (store.order.empty()) return;
  family.prepare(store.order.front());
  const flatModel flat = makeFlatModel(model.initProb, model.transMatSeq, model.transMatDiv,
                                       trees.pairPermutation, trees.pairMarginalIndex);
  parallelFor(static_cast<int>(store.order.size()), static_cast<int>(store.workspaces.size()),
              [&](int item, int worker) {
                const int tree = store.order[static_cast<std::size_t>(item)];
                const std::size_t t = static_cast<std::size_t>(tree);
                eStepWorkspace& w = store.workspaces[static_cast<std::size_t>(worker)];
                family.emissions(tree, w.emissions.data(), w.scratch.data());
                flatTreeEStep(store.trees[t], flat, store.pairs, store.withPairs, w,
                              store.results[t]);
                if (family.summarise) family.summarise(tree, store.results[t].posteriors.data());
              });
}

}  // namespace quillon
