// Max-sum over the flat store of one tree and the decoding walk: the same messages and arg-max
// tables as the record-based schedule, made by the same kernels, then the states read back from
// every leaf up, in the caller's row order.
#pragma once

#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "numeric/cache_lines.h"
#include "numeric/scratch_array.h"

namespace quillon {

struct decodedTree {
  scratchArray<int> path;        // 4 per row: node id, state counted from 1, strain, parent strain
  std::vector<int> strainPairs;  // 2 per daughter of a division: parent strain, new strain
};

// Everything one decoding writes besides its result, sized for trees of up to n nodes, so that
// decoding a tree allocates nothing: trees can then be decoded on any thread.
struct maxSumWorkspace {
  int k = 0;
  scratchArray<double> logEmission;  // n x k log2 likelihoods, row v - 1; filled by the caller
  scratchArray<double> score;        // row v: v's up score, then the message from above v
  scratchArray<int> downArg;         // the parent's best state for each state of v, row v
  scratchArray<int> strain;          // row v
  scratchArray<char> decoded;        // row v
  lineVector<double> scratch;        // 3k + c
  std::vector<int> colArg;           // c
};

// Every node's strain by id into strain (n + 1 values), in row order: each daughter of a division
// opens a new one, its (parent strain, new strain) appended to pairs.
void strainsOf(const flatTree& tree, scratchArray<int>& strain, std::vector<int>& pairs);

void reserveMaxSum(maxSumWorkspace& w, int n, int k, int c);
// Sizes a tree's result for the walk, so that filling it allocates nothing.
void sizeDecodedTree(decodedTree& out, const flatTree& tree);

// logModel is log2FlatModel of the model; emissions is n x k (row v - 1 for node v), taken over
// to hold its log2 values. The tree must have a root with one child. Throws std::invalid_argument
// for fewer than two states.
decodedTree maxSumDecode(const flatTree& tree, const flatModel& logModel,
                         std::vector<double> emissions);
// The same from log2 likelihoods in w.logEmission, the best states scanned from scanStart (the
// low-level decoding above scans from -2147483648; -inf makes every score count), into out (sized
// by sizeDecodedTree). The root may have none, one or two children.
void maxSumDecodeLog2(const flatTree& tree, const flatModel& logModel, double scanStart,
                      maxSumWorkspace& w, decodedTree& out);

}  // namespace quillon
