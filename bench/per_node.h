// Per-node figures of a benchmark over a tree of n nodes.
#pragma once

#include <benchmark/benchmark.h>

namespace quillon_bench {

// Reports the time of one iteration divided by n, in seconds ("s_per_node").
inline void setTimePerNode(benchmark::State& state, int n) {
  state.counters["s_per_node"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace quillon_bench
