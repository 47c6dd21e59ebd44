// Runs of consecutive nodes of every tree, tree after tree, so that per-node work spreads over the
// threads as evenly for a few large trees as for many small ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quillon {

// Nodes from..to - 1 (counted from 0) of tree `tree`.
struct nodeRun {
  std::size_t tree;
  std::size_t from;
  std::size_t to;
};

// Runs this long are a few hundred microseconds of reading: many per thread, each worth a task.
constexpr std::size_t kNodeRun = std::size_t{1} << 15;

// The runs of at most `length` nodes covering trees of sizes[t] nodes, in order.
inline std::vector<nodeRun> nodeRuns(const std::vector<std::size_t>& sizes,
                                     std::size_t length = kNodeRun) {
  std::vector<nodeRun> runs;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    for (std::size_t from = 0; from < sizes[t]; from += length) {
      runs.push_back({t, from, std::min(sizes[t], from + length)});
    }
  }
  return runs;
}

}  // namespace quillon
