// Sum-product over the flat store of one tree: the upward sweep visits ids in descending order
// (every child before its parent), the downward sweep in ascending order. The messages are the
// ones the record-based schedule computes, made by the same kernels.
#pragma once

#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "numeric/cache_lines.h"
#include "numeric/scratch_array.h"

namespace quillon {

// Messages of one tree, rows indexed by node id (row 0 unused), k values per row.
struct sumProductStore {
  int k = 0;
  scratchArray<double> upFactor;  // from the factor below v to v (v not a leaf)
  // From v to the factor above it in the upward sweep, then from that factor to v.
  scratchArray<double> upThenDown;
  scratchArray<double> upFactorLog;    // log values of upFactor
  scratchArray<double> upVariableLog;  // log values of upVariable
  lineVector<double> scratch;
  double rootDownLog = 0.0;  // log value of the initial factor's message to the root
  bool rootIsLeaf = false;   // a tree of one node: nothing comes up to the root

  const double* up(int v) const { return upFactor.data() + static_cast<std::size_t>(v) * k; }
  const double* down(int v) const { return upThenDown.data() + static_cast<std::size_t>(v) * k; }
};

// Sizes the store for trees of up to n nodes; the sweeps themselves never allocate.
void reserveSumProduct(sumProductStore& store, int n, int k, int c);

// Both sweeps. emissions is n x k, row v - 1 for node v. Every node has at most two children; the
// root may have none, one or two.
void sumProductSweeps(const flatTree& tree, const flatModel& model, const double* emissions,
                      sumProductStore& store);

// ln L of the tree after both sweeps.
double flatLogLikelihood(const sumProductStore& store);

}  // namespace quillon
