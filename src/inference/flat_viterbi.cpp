#include "inference/flat_viterbi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quillon {

void reserveViterbiTables(viterbiTables& t, int n, int k, int c) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  t.narrow = k <= 256 && c <= 256;
  if (t.narrow) {
    t.narrowArg.resize(rows * kk);
  } else {
    t.wideArg.resize(rows * kk);
  }
  t.state.resize(rows);
}

void reserveViterbi(viterbiWorkspace& w, int n, int k, int c) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t kk = static_cast<std::size_t>(k);
  // Sized for the worst order; a tree in preorder only touches the first few rows.
  w.score.resize(rows * kk);
  w.rowOf.resize(rows);
  w.freeRows.resize(rows);
  reserveViterbiTables(w.tables, n, k, c);
  w.zeros.assign(kk, 0.0);
  w.best.resize(kk);
  w.root.resize(kk);
  w.rootArg.resize(kk);
}

namespace viterbiDetail {

bool rootState(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               const double* rootScore, int* state) {
  const int k = logModel.k;
  maxDownInitial(nullptr, logModel.pi.data(), rootScore, k, w.root.data(), w.rootArg.data());
  const double negInf = -std::numeric_limits<double>::infinity();
  const int best = firstBest(w.root.data(), k, negInf);
  if (!(w.root[static_cast<std::size_t>(best)] > negInf)) {
    std::fill(state + 1, state + 1 + tree.n, 0);
    return false;
  }
  state[1] = best;
  return true;
}

}  // namespace viterbiDetail

void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w) {
  int* state = w.tables.state.data();
  const double* rootScore = w.score.data() + static_cast<std::size_t>(w.rowOf[1]) * w.zeros.size();
  if (!viterbiDetail::rootState(tree, logModel, w, rootScore, state)) return;
  if (w.tables.narrow) {
    viterbiDetail::down(tree, logModel, w.tables.narrowArg.data(), state, 1, tree.n, nullptr, 0);
  } else {
    viterbiDetail::down(tree, logModel, w.tables.wideArg.data(), state, 1, tree.n, nullptr, 0);
  }
}

void viterbiBacktrackPiece(const flatTree& tree, const flatModel& logModel, viterbiTables& tables,
                           const treePiece& piece) {
  int* state = tables.state.data();
  if (tables.narrow) {
    viterbiDetail::down(tree, logModel, tables.narrowArg.data(), state, piece.lo, piece.hi, nullptr,
                        0);
  } else {
    viterbiDetail::down(tree, logModel, tables.wideArg.data(), state, piece.lo, piece.hi, nullptr,
                        0);
  }
}

}  // namespace quillon
