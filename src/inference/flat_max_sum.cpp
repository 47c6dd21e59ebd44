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

struct maxSumStore {
  int k;
  std::vector<double> logEmission;   // n x k, row v - 1
  scratchArray<double> upScore;      // v's score sent to the factor above it, row v
  scratchArray<double> downMessage;  // from the factor above v, row v
  scratchArray<int> downArg;         // the parent's best state for each state of v, row v
  double* row(scratchArray<double>& x, int v) { return x.data() + static_cast<std::size_t>(v) * k; }
  const double* le(int v) const { return logEmission.data() + static_cast<std::size_t>(v - 1) * k; }
};

// The message from the factor below v goes straight into v's score; only the score is kept.
void upSweep(const flatTree& tree, const flatModel& m, maxSumStore& s, double* psi, double* up) {
  const int k = m.k;
  for (int v = tree.n; v >= 1; --v) {
    if ((v & kInterruptPollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    double* score = s.row(s.upScore, v);
    for (int i = 0; i < k; ++i) score[i] = 0.0;
    if (a == 0) continue;
    if (b == 0) {
      for (int i = 0; i < k; ++i) psi[i] = 0.0;
      addInto(psi, s.row(s.upScore, a), k);
      maxUpSequential(m.seqRows.data(), s.le(a), psi, k, up, nullptr);
    } else {
      maxUpDivision(m.divRows.data(), m.perm.data(), s.row(s.upScore, a), s.le(a),
                    s.row(s.upScore, b), s.le(b), k, m.c, up, nullptr);
    }
    addInto(score, up, k);
  }
}

void downSweep(const flatTree& tree, const flatModel& m, maxSumStore& s, double* scratch,
               int* colArg, double scanStart) {
  const int k = m.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  maxDownInitial(nullptr, m.pi.data(), s.le(1), k, s.row(s.downMessage, 1), s.downArg.data() + kk);
  double* fromParent = scratch;
  double* psi = scratch + k;
  double* colBest = scratch + 2 * k;
  for (int v = 1; v <= tree.n; ++v) {
    if ((v & kInterruptPollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    if (a == 0) continue;
    const int b = tree.secondChild(v);
    for (int i = 0; i < k; ++i) fromParent[i] = 0.0;
    addInto(fromParent, s.row(s.downMessage, v), k);
    if (b == 0) {
      for (int i = 0; i < k; ++i) psi[i] = 0.0;
      addInto(psi, fromParent, k);
      maxDownSequential(m.seqRows.data(), psi, s.le(a), k, s.row(s.downMessage, a),
                        s.downArg.data() + static_cast<std::size_t>(a) * kk);
      continue;
    }
    for (int target : {b, a}) {
      const int sibling = target == a ? b : a;
      maxDownDivision(m.divRows.data(), m.perm.data(), m.pairRows.data(), m.pairCount.data(), k,
                      s.le(a), s.le(b), fromParent, s.row(s.upScore, sibling), target == b, k, m.c,
                      scanStart, colBest, colArg, s.row(s.downMessage, target),
                      s.downArg.data() + static_cast<std::size_t>(target) * kk);
    }
  }
}

// Strains in row order: each daughter of a division opens a new one.
scratchArray<int> strainsOf(const flatTree& tree, std::vector<int>& pairs) {
  scratchArray<int> strain(static_cast<std::size_t>(tree.n) + 1);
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
  return strain;
}

}  // namespace

decodedTree maxSumDecode(const flatTree& tree, const flatModel& logModel,
                         std::vector<double> emissions) {
  for (double& e : emissions) e = std::log2(e);
  return maxSumDecodeLog2(tree, logModel, std::move(emissions), kBestPairStart);
}

decodedTree maxSumDecodeLog2(const flatTree& tree, const flatModel& logModel,
                             std::vector<double> logEmissions, double scanStart) {
  const int k = logModel.k;
  if (k < 2) {
    throw std::invalid_argument("maxSumAlgorithm: decoding needs at least two hidden states");
  }
  const std::size_t rows = static_cast<std::size_t>(tree.n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  maxSumStore s{k, std::move(logEmissions), scratchArray<double>(rows * kk),
                scratchArray<double>(rows * kk), scratchArray<int>(rows * kk)};
  std::vector<double> scratch(2 * kk + static_cast<std::size_t>(logModel.c));
  std::vector<int> colArg(static_cast<std::size_t>(logModel.c));
  upSweep(tree, logModel, s, scratch.data(), scratch.data() + kk);
  downSweep(tree, logModel, s, scratch.data(), colArg.data(), scanStart);

  decodedTree out;
  const scratchArray<int> strain = strainsOf(tree, out.strainPairs);
  scratchArray<char> decoded(rows);
  std::fill(decoded.begin(), decoded.end(), 0);
  out.path.resize(4 * static_cast<std::size_t>(tree.n));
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
    int state = firstBest(s.row(s.downMessage, leaf), k, scanStart);
    int h = tree.parent[leaf];
    // A tree of one node: its root is its only leaf.
    emit(leaf, state, strain[leaf], h == 0 ? strain[leaf] : strain[h]);
    if (h == 0) continue;
    state = s.downArg[static_cast<std::size_t>(leaf) * kk + state];
    while (decoded[h] != 1) {
      const int p = tree.parent[h];
      emit(h, state, strain[h], p == 0 ? strain[h] : strain[p]);
      decoded[h] = 1;
      if (p == 0) break;
      state = s.downArg[static_cast<std::size_t>(h) * kk + state];
      h = p;
    }
  }
  return out;
}

}  // namespace quillon
