// Sum-product on one generated lineage tree (K = 3, a division every 20 nodes on average).
//
// BM_SumProduct times the two message passes alone, on a freshly built graph; BM_TreeIteration
// times what a training iteration pays for one tree: building the graph, both passes and
// releasing the graph again. Both report time per node; the peak heap of building and running
// (on top of the inputs, see allocation_counter.h) is reported per node with BM_TreeIteration,
// together with the number of heap allocations per node, which does not depend on the hardware.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <utility>

#include "allocation_counter.h"
#include "graph/construction.h"
#include "inference/sum_product.h"
#include "lineage_generator.h"
#include "per_node.h"

namespace quillon_bench {

namespace {

constexpr int kStates = 3;
constexpr double kDivisionEvery = 20.0;

struct sumProductInput {
  lineage tree;
  Matrix emissions;
  pairTables tables;
  quillon::transitionMatrices transitions;
};

sumProductInput makeInput(int n) {
  std::mt19937_64 rng(20240613u + static_cast<unsigned>(n));
  sumProductInput input{randomLineage(n, kDivisionEvery, rng),
                        randomEmissions(n, kStates, rng),
                        completePairTables(kStates),
                        {}};
  input.transitions = transitionsOf(randomTransitions(kStates, rng), input.tables);
  return input;
}

quillon::factorGraph buildGraph(const sumProductInput& in) {
  quillon::factorGraph graph;
  quillon::createHMT(graph, in.tree.nodeIds, in.tree.parentIds, in.tables.marginalIndex, 0, kStates,
                     in.tables.permutation, 'c', in.emissions, kStates, 0);
  return graph;
}

quillon::factorGraph runPasses(quillon::factorGraph graph, const sumProductInput& in) {
  quillon::IntVector leaves = graph.leafIds;
  return quillon::sumProductAlgorithm(std::move(graph), std::move(leaves), {1}, in.transitions);
}

double treeIteration(const sumProductInput& in) {
  return quillon::treeLogLikelihood(runPasses(buildGraph(in), in));
}

void BM_SumProduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const sumProductInput input = makeInput(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<quillon::factorGraph>(buildGraph(input));
    state.ResumeTiming();
    auto done = std::make_unique<quillon::factorGraph>(runPasses(std::move(*graph), input));
    state.PauseTiming();
    benchmark::DoNotOptimize(quillon::treeLogLikelihood(*done));
    done.reset();
    graph.reset();
    state.ResumeTiming();
  }
  setTimePerNode(state, n);
}

void BM_TreeIteration(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const sumProductInput input = makeInput(n);
  HeapCount count = startHeapCount();
  benchmark::DoNotOptimize(treeIteration(input));
  count = stopHeapCount();
  for (auto _ : state) benchmark::DoNotOptimize(treeIteration(input));
  setTimePerNode(state, n);
  state.counters["peak_bytes_per_node"] = static_cast<double>(count.peakBytes) / n;
  state.counters["allocs_per_node"] = static_cast<double>(count.allocations) / n;
}

}  // namespace

BENCHMARK(BM_SumProduct)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeIteration)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace quillon_bench
