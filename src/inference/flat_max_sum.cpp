#include "inference/flat_max_sum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "inference/max_sum_kernels.h"
#include "numeric/parallel.h"
#include "numeric/scratch_array.h"

namespace quillon {

namespace {

double* rowOf(scratchArray<double>& x, int v, int k) {
  return x.data() + static_cast<std::size_t>(v) * k;
}
const double* logEmissionOf(const maxSumWorkspace& s, int v) {
  return s.logEmission.data() + static_cast<std::size_t>(v - 1) * s.k;
}

// The message from the factor below v goes straight into v's score; only the score is kept.
void upSweep(const flatTree& tree, const flatModel& m, maxSumWorkspace& s, double* psi,
             double* up) {
  const int k = m.k;
  const int pollMask = interruptPollMask(k);
  for (int v = tree.n; v >= 1; --v) {
    if ((v & pollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    double* score = rowOf(s.score, v, k);
    for (int i = 0; i < k; ++i) score[i] = 0.0;
    if (a == 0) continue;
    if (b == 0) {
      for (int i = 0; i < k; ++i) psi[i] = 0.0;
      addInto(psi, rowOf(s.score, a, k), k);
      maxUpSequential(m.seqRowsOf(tree.classOf(v)), logEmissionOf(s, a), psi, k, up, nullptr);
    } else {
      maxUpDivision(m.divRowsOf(tree.classOf(v)), m.perm.data(), rowOf(s.score, a, k),
                    logEmissionOf(s, a), rowOf(s.score, b, k), logEmissionOf(s, b), k, m.c, up,
                    nullptr);
    }
    addInto(score, up, k);
  }
}

// Row v of s.score holds v's up score until v's parent is passed here, and then the message from
// the factor above v: the score is read no more once the messages to v and its sibling are made.
// Of a division's two messages the second daughter's comes first, so the second daughter's score,
// which the first daughter's message still needs, is copied aside before it is overwritten.
void downSweep(const flatTree& tree, const flatModel& m, maxSumWorkspace& s, double* scratch,
               int* colArg, double scanStart) {
  const int k = m.k;
  const int pollMask = interruptPollMask(k);
  const std::size_t kk = static_cast<std::size_t>(k);
  maxDownInitial(nullptr, m.pi.data(), logEmissionOf(s, 1), k, rowOf(s.score, 1, k),
                 s.downArg.data() + kk);
  double* fromParent = scratch;
  double* psi = scratch + k;
  double* secondScore = scratch + 2 * k;
  double* colBest = scratch + 3 * k;
  for (int v = 1; v <= tree.n; ++v) {
    if ((v & pollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    if (a == 0) continue;
    const int b = tree.secondChild(v);
    for (int i = 0; i < k; ++i) fromParent[i] = 0.0;
    addInto(fromParent, rowOf(s.score, v, k), k);
    if (b == 0) {
      for (int i = 0; i < k; ++i) psi[i] = 0.0;
      addInto(psi, fromParent, k);
      maxDownSequential(m.seqRowsOf(tree.classOf(v)), psi, logEmissionOf(s, a), k,
                        rowOf(s.score, a, k), s.downArg.data() + static_cast<std::size_t>(a) * kk);
      continue;
    }
    std::copy(rowOf(s.score, b, k), rowOf(s.score, b, k) + k, secondScore);
    for (int target : {b, a}) {
      const double* sibling = target == b ? rowOf(s.score, a, k) : secondScore;
      maxDownDivision(m.divRowsOf(tree.classOf(v)), m.perm.data(), m.pairRows.data(),
                      m.pairCount.data(), k, logEmissionOf(s, a), logEmissionOf(s, b), fromParent,
                      sibling, target == b, k, m.c, scanStart, colBest, colArg,
                      rowOf(s.score, target, k),
                      s.downArg.data() + static_cast<std::size_t>(target) * kk);
    }
  }
}

// Lineages are mostly numbered in order of appearance, so a chain's ancestors sit just below it:
// fetching their rows a little ahead keeps the walk up a long chain from waiting on memory at
// every step. Elsewhere the hint is merely unused.
void prefetchAncestors(const flatTree& tree, const maxSumWorkspace& s, int h) {
#if defined(__GNUC__)
  constexpr int kAhead = 16;
  if (h <= kAhead) return;
  const int a = h - kAhead;
  __builtin_prefetch(s.downArg.data() +
                     static_cast<std::size_t>(a) * static_cast<std::size_t>(s.k));
  __builtin_prefetch(tree.parent.data() + a);
  __builtin_prefetch(s.strain.data() + a);
#else
  (void)tree;
  (void)s;
  (void)h;
#endif
}

}  // namespace

void strainsOf(const flatTree& tree, scratchArray<int>& strain, std::vector<int>& pairs) {
  strain[0] = 0;
  strain[static_cast<std::size_t>(tree.rowIds[0])] = 0;
  int counter = 0;
  for (std::size_t row = 1; row < tree.rowIds.size(); ++row) {
    const int v = tree.rowIds[row];
    const int p = tree.parent[v];
    if (tree.secondChild(p) != 0) {
      counter += 1;
      strain[v] = counter;
      pairs.push_back(strain[p]);
      pairs.push_back(counter);
    } else {
      strain[v] = strain[p];
    }
  }
}

void reserveMaxSum(maxSumWorkspace& w, int n, int k, int c) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  w.k = k;
  w.logEmission.resize(static_cast<std::size_t>(n) * kk);
  w.score.resize(rows * kk);
  w.downArg.resize(rows * kk);
  w.strain.resize(rows);
  w.decoded.resize(rows);
  w.scratch.resize(3 * kk + static_cast<std::size_t>(c));
  w.colArg.resize(static_cast<std::size_t>(c));
}

void sizeDecodedTree(decodedTree& out, const flatTree& tree) {
  out.path.resize(4 * static_cast<std::size_t>(tree.n));
  std::size_t divisions = 0;
  for (int v = 1; v <= tree.n; ++v) divisions += tree.secondChild(v) != 0 ? 1 : 0;
  out.strainPairs.clear();
  out.strainPairs.reserve(4 * divisions);
}

decodedTree maxSumDecode(const flatTree& tree, const flatModel& logModel,
                         std::vector<double> emissions) {
  maxSumWorkspace w;
  reserveMaxSum(w, tree.n, logModel.k, logModel.c);
  for (std::size_t i = 0; i < emissions.size(); ++i) w.logEmission[i] = std::log2(emissions[i]);
  decodedTree out;
  sizeDecodedTree(out, tree);
  maxSumDecodeLog2(tree, logModel, kBestPairStart, w, out);
  return out;
}

void maxSumDecodeLog2(const flatTree& tree, const flatModel& logModel, double scanStart,
                      maxSumWorkspace& s, decodedTree& out) {
  const int k = logModel.k;
  if (k < 2) {
    throw std::invalid_argument("maxSumAlgorithm: decoding needs at least two hidden states");
  }
  const std::size_t rows = static_cast<std::size_t>(tree.n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  upSweep(tree, logModel, s, s.scratch.data(), s.scratch.data() + kk);
  downSweep(tree, logModel, s, s.scratch.data(), s.colArg.data(), scanStart);

  strainsOf(tree, s.strain, out.strainPairs);
  const scratchArray<int>& strain = s.strain;
  scratchArray<char>& decoded = s.decoded;
  std::fill(decoded.begin(), decoded.begin() + rows, 0);
  int* row = out.path.data();
  auto emit = [&row](int v, int state, int own, int parentStrain) {
    row[0] = v;
    row[1] = state + 1;
    row[2] = own;
    row[3] = parentStrain;
    row += 4;
  };
  for (int leaf : tree.rowIds) {
    if (!tree.isLeaf(leaf)) continue;
    decoded[leaf] = 1;
    int state = firstBest(rowOf(s.score, leaf, k), k, scanStart);
    int h = tree.parent[leaf];
    // A tree of one node: its root is its only leaf.
    emit(leaf, state, strain[leaf], h == 0 ? strain[leaf] : strain[h]);
    if (h == 0) continue;
    state = s.downArg[static_cast<std::size_t>(leaf) * kk + state];
    while (decoded[h] != 1) {
      prefetchAncestors(tree, s, h);
      const int p = tree.parent[h];
      emit(h, state, strain[h], p == 0 ? strain[h] : strain[p]);
      decoded[h] = 1;
      if (p == 0) break;
      state = s.downArg[static_cast<std::size_t>(h) * kk + state];
      h = p;
    }
  }
}

}  // namespace quillon
