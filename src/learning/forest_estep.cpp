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
  int largest = 0;
  for (std::size_t tree = 0; tree < count; ++tree) {
    const IntVector& parents = trees.parentIds.at(tree).ids;
    if (!passesTreeTest(parents) || !family.hasObservations(static_cast<int>(tree))) {
      store.skip[tree] = 1;
      continue;
    }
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
