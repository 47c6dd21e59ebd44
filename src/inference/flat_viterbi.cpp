#include "inference/flat_viterbi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quillon {

void reserveViterbi(viterbiWorkspace& w, int n, int k) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  w.k = k;
  w.score.resize(rows * kk);
  w.arg.resize(rows * kk);
  w.state.resize(rows);
  w.zeros.assign(kk, 0.0);
  w.root.resize(kk);
  w.rootArg.resize(kk);
}

void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w) {
  const int k = logModel.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  int* state = w.state.data();
  maxDownInitial(nullptr, logModel.pi.data(), w.score.data() + kk, k, w.root.data(),
                 w.rootArg.data());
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
    const int choice = w.arg[static_cast<std::size_t>(a) * kk + static_cast<std::size_t>(state[v])];
    const int b = tree.secondChild(v);
    if (b == 0) {
      state[a] = choice;
    } else {
      state[a] = choice / k;
      state[b] = perm[choice] / k;
    }
  }
}

}  // namespace quillon
