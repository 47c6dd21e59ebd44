// Sum-product over the flat store of one tree: the upward sweep visits ids in descending order
// (every child before its parent; the two subtrees of the tree's split side by side, see
// upwardOrder), the downward sweep in ascending order. The messages are the ones the
// record-based schedule computes, made by the same kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "inference/sum_product_kernels.h"
#include "numeric/cache_lines.h"
#include "numeric/parallel.h"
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

// Both sweeps, calling up(v) where the upward sweep reaches node v (the messages from below of
// v's children are final) and down(v) where the downward sweep does (v's messages from below and
// from above are final, and so are its children's from below). Work per node done there fills
// the sweeps' waits on their chains of dependent messages.
template <class Up, class Down>
void sumProductSweepsWith(const flatTree& tree, const flatModel& model, const double* emissions,
                          sumProductStore& store, Up&& up, Down&& down);

// ln L of the tree after both sweeps.
double flatLogLikelihood(const sumProductStore& store);

// The order of the upward sweep: ids descending, but for the ranges of the tree's split
// (flatTree::splitDivision), walked side by side, one node of each in turn. Every node comes
// after its children. The sweep makes a node's messages at one place only, so that they are
// compiled inline.
struct upwardOrder {
  int n = 0;
  int end = 0;     // the last id of the second range; 0 without a split
  int second = 0;  // the first ids of the two ranges
  int first = 0;
  int paired = 0;  // twice the nodes of the shorter range

  explicit upwardOrder(const flatTree& tree) : n(tree.n) {
    if (tree.splitDivision == 0) return;
    end = tree.splitEnd;
    first = tree.firstChild(tree.splitDivision);
    second = tree.secondChild(tree.splitDivision);
    paired = 2 * std::min(second - first, end - second + 1);
  }
  // The node visited i-th, from 0.
  int at(int i) const {
    if (i < n - end) return n - i;
    int j = i - (n - end);
    if (j < paired) return (j % 2 == 0 ? end : second - 1) - j / 2;
    j -= paired;
    const int longer = end - second + 1 > second - first ? end : second - 1;
    const int rest = std::max(end - second + 1, second - first) - paired / 2;
    if (j < rest) return longer - paired / 2 - j;
    return first - 1 - (j - rest);
  }
};

template <class Up, class Down>
void sumProductSweepsWith(const flatTree& tree, const flatModel& model, const double* emissions,
                          sumProductStore& s, Up&& up, Down&& down) {
  const auto rowOf = [](scratchArray<double>& v, int id, int k) {
    return v.data() + static_cast<std::size_t>(id) * k;
  };
  const int k = model.k;
  const int pollMask = interruptPollMask(k);
  const int c = model.c;
  auto e = [emissions, k](int v) { return emissions + static_cast<std::size_t>(v - 1) * k; };

  const auto upStep = [&](int v) {
    if ((v & pollMask) == 0) pollInterrupt();
    up(v);
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    double* upV = rowOf(s.upThenDown, v, k);
    if (a == 0) {
      s.upVariableLog[v] = variableToFactor(nullptr, 0.0, k, upV);
      return;
    }
    double* upF = rowOf(s.upFactor, v, k);
    double accumulated = 0.0;
    if (b == 0) {
      upSequentialRaw(model.seqRowsOf(tree.classOf(v)), e(a), rowOf(s.upThenDown, a, k), k, upF);
      accumulated += s.upVariableLog[a];
    } else {
      upDivisionRaw(model.divRowsOf(tree.classOf(v)), model.perm.data(), e(a),
                    rowOf(s.upThenDown, a, k), e(b), rowOf(s.upThenDown, b, k), k, c, upF);
      accumulated += s.upVariableLog[a];
      accumulated += s.upVariableLog[b];
    }
    s.upFactorLog[v] = normalisedLog(upF, k, accumulated);
    // The root's message to the initial factor is never read.
    if (v != 1) s.upVariableLog[v] = variableToFactor(upF, s.upFactorLog[v], k, upV);
  };
  const upwardOrder order(tree);
  for (int i = 0; i < tree.n; ++i) upStep(order.at(i));

  s.rootIsLeaf = tree.isLeaf(1);
  double* root = rowOf(s.upThenDown, 1, k);
  downInitialRaw(nullptr, model.pi.data(), e(1), k, root);
  s.rootDownLog = std::log(normaliseMessage(root, k));

  // Row v of upThenDown is read as v's message up no more once v's parent is passed, and then takes
  // the message down to v. Of a division's two messages the second daughter's comes first, so the
  // second daughter's message up, which the first daughter's message still needs, is copied aside.
  double* fromParent = s.scratch.data();
  double* secondUp = fromParent + k;
  double* totals = fromParent + 2 * k;
  for (int v = 1; v <= tree.n; ++v) {
    if ((v & pollMask) == 0) pollInterrupt();
    down(v);
    const int a = tree.firstChild(v);
    if (a == 0) continue;
    const int b = tree.secondChild(v);
    // v's message to the factor below it: its message from above, normalised again.
    for (int i = 0; i < k; ++i) fromParent[i] = 1.0;
    multiplyInto(fromParent, rowOf(s.upThenDown, v, k), k);
    normaliseMessage(fromParent, k);
    if (b == 0) {
      double* out = rowOf(s.upThenDown, a, k);
      downSequentialRaw(model.seqRowsOf(tree.classOf(v)), fromParent, e(a), k, out);
      normaliseMessage(out, k);
      continue;
    }
    std::copy(rowOf(s.upThenDown, b, k), rowOf(s.upThenDown, b, k) + k, secondUp);
    for (int target : {b, a}) {
      const double* sibling = target == b ? rowOf(s.upThenDown, a, k) : secondUp;
      double* out = rowOf(s.upThenDown, target, k);
      downDivisionRaw(model.divRowsOf(tree.classOf(v)), model.perm.data(), model.pairRows.data(),
                      model.pairCount.data(), k, e(a), e(b), fromParent, sibling, target == b, k, c,
                      totals, out);
      normaliseMessage(out, k);
    }
  }
}

}  // namespace quillon
