// The E-step of one tree on the flat store: both sum-product sweeps, the log-likelihood, the node
// posteriors, and the pair posteriors summed over the tree in node order.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "inference/flat_sum_product.h"
#include "learning/posterior_kernels.h"
#include "numeric/cache_lines.h"
#include "numeric/nested_types.h"
#include "numeric/scratch_array.h"

namespace quillon {

// 0-based states of the two children of every pair, from the 1-based pair table.
struct pairStates {
  std::vector<int> first;
  std::vector<int> second;
};

// Throws std::out_of_range when the table has fewer than c rows or a state outside 1..k.
pairStates pairStatesOf(const IntMatrix& pairTable, int k, int c);

struct treeEStepSums {
  double logLikelihood = 0.0;
  scratchArray<double> posteriors;  // n x k, row v - 1 for node v
  // The pair posteriors summed from 0, one k x k (k x c) block per slot of the tree's transition
  // classes; only the tree's own slots are written.
  lineVector<double> sequential;
  lineVector<double> division;
};

// Scratch of one worker, sized for the largest tree it will see.
struct eStepWorkspace {
  sumProductStore messages;
  scratchArray<double> emissions;  // n x k
  lineVector<double> pair;         // k x c
  lineVector<double> scratch;      // room for one observation
};

void reserveEStep(eStepWorkspace& w, int n, int k, int c, int scratch);
// slots: the most transition classes a tree has.
void reserveSums(treeEStepSums& out, int n, int k, int c, int slots = 1);

// The posterior of node v (k values into out) after both sweeps of its tree.
inline void flatNodePosterior(const flatTree& tree, const sumProductStore& s, int v, double* out) {
  nodePosterior(s.down(v), tree.isLeaf(v) ? nullptr : s.up(v), s.k, out);
}

// A row of log-likelihoods as likelihoods relative to its largest entry: exp(row - largest).
inline void scaleLogRow(double* row, int k) {
  double largest = row[0];
  for (int s = 1; s < k; ++s) largest = std::max(largest, row[s]);
  // exp(0) is exactly 1: the largest entries need no call.
  for (int s = 0; s < k; ++s) row[s] = row[s] == largest ? 1.0 : std::exp(row[s] - largest);
}

// Runs the E-step on the likelihoods in w.emissions. The tree's root has one child. The pair sums
// are left alone unless withPairs is set. With fromLogs, w.emissions holds log-likelihoods with a
// finite largest entry in every row, and each row is scaled (scaleLogRow) where the upward sweep
// reaches its node, between the sweep's dependent steps.
void flatTreeEStep(const flatTree& tree, const flatModel& model, const pairStates& pairs,
                   bool withPairs, eStepWorkspace& w, treeEStepSums& out, bool fromLogs = false);

}  // namespace quillon
