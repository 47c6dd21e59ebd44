// Max-sum over the flat store of one tree and the decoding walk: the same messages and arg-max
// tables as the record-based schedule, made by the same kernels, then the states read back from
// every leaf up, in the caller's row order.
#pragma once

#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "numeric/scratch_array.h"

namespace quillon {

struct decodedTree {
  scratchArray<int> path;        // 4 per row: node id, state counted from 1, strain, parent strain
  std::vector<int> strainPairs;  // 2 per daughter of a division: parent strain, new strain
};

// logModel is log2FlatModel of the model; emissions is n x k (row v - 1 for node v), taken over
// to hold its log2 values. The tree must have a root with one child. Throws std::invalid_argument
// for fewer than two states.
decodedTree maxSumDecode(const flatTree& tree, const flatModel& logModel,
                         std::vector<double> emissions);
// The same from log2 likelihoods, the best states scanned from scanStart (the low-level decoding
// above scans from -2147483648; -inf makes every score count). The root may have none, one or
// two children.
decodedTree maxSumDecodeLog2(const flatTree& tree, const flatModel& logModel,
                             std::vector<double> logEmissions, double scanStart);

}  // namespace quillon
