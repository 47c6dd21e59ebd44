#include "inference/flat_viterbi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quillon {

void reserveViterbi(viterbiWorkspace& w, int n, int k, int c) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  // Sized for the worst order; a tree in preorder only touches the first few rows.
  w.score.resize(rows * kk);
  w.rowOf.resize(rows);
  w.freeRows.resize(rows);
  w.narrow = k <= 256 && c <= 256;
  if (w.narrow) {
    w.narrowArg.resize(rows * kk);
  } else {
    w.wideArg.resize(rows * kk);
  }
  w.state.resize(rows);
  w.zeros.assign(kk, 0.0);
  w.best.resize(kk);
  w.root.resize(kk);
  w.rootArg.resize(kk);
}

namespace {

template <typename Arg>
void backtrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               const Arg* argTable) {
  const int k = logModel.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  int* state = w.state.data();
  const double* rootScore = w.score.data() + static_cast<std::size_t>(w.rowOf[1]) * kk;
  maxDownInitial(nullptr, logModel.pi.data(), rootScore, k, w.root.data(), w.rootArg.data());
  const double negInf = -std::numeric_limits<double>::infinity();
  const int best = firstBest(w.root.data(), k, negInf);
  if (!(w.root[static_cast<std::size_t>(best)] > negInf)) {
    std::fill(state + 1, state + 1 + tree.n, 0);
    return;
  }
  state[1] = best;
  const int* perm = logModel.perm.data();
  for (int v = 1; v <= tree.n; ++v) {
    const int a = tree.firstChild(v);
    if (a == 0) continue;
    const int choice =
        argTable[static_cast<std::size_t>(a) * kk + static_cast<std::size_t>(state[v])];
    const int b = tree.secondChild(v);
    if (b == 0) {
      state[a] = choice;
    } else {
      state[a] = choice / k;
      state[b] = perm[choice] / k;
    }
  }
}

}  // namespace

void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w) {
  if (w.narrow) {
    backtrack(tree, logModel, w, w.narrowArg.data());
  } else {
    backtrack(tree, logModel, w, w.wideArg.data());
  }
}

}  // namespace quillon
