// Max-sum decoding of one tree by backtracking: one upward sweep keeping, for every child, its
// best state (a sequential step) or the best pair of it and its sibling (a division, stored under
// the smaller-id child) for each state of the parent; then the root's best state, and one pass
// down setting every child's state from its parent's. Ties go to the lowest state, and to the
// lowest pair index for a division. A tree impossible in every assignment (the root's best score
// -inf) takes the lowest states throughout.
//
// A large tree can also be decoded in pieces (graph/tree_pieces.h) on several threads: the
// upward sweep of every piece, then that of the top reading the pieces' root scores, the top's
// backtrack, and the backtrack of every piece from its root's state. Every node's scores and
// choice are those of the sweep over the whole tree.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/flat_tree.h"
#include "graph/tree_pieces.h"
#include "inference/flat_model.h"
#include "inference/max_sum_kernels.h"
#include "numeric/parallel.h"
#include "numeric/scratch_array.h"

namespace quillon {

// The arg-max rows and states of a tree, by id. Row c, for a only child or the smaller-id
// daughter c: for each state of c's parent, c's best state, or the best pair of the daughters;
// in bytes when every state and pair index fits one.
struct viterbiTables {
  bool narrow = false;
  scratchArray<std::uint8_t> narrowArg;
  scratchArray<int> wideArg;
  scratchArray<int> state;  // 0-based
};

// For trees of up to n nodes, k states and c pairs.
void reserveViterbiTables(viterbiTables& t, int n, int k, int c);

// Everything one decoding writes, sized for trees of up to n nodes, so that decoding a tree
// allocates nothing.
struct viterbiWorkspace {
  // A subtree's score row (the best log score below v for each state of v, v's own emission
  // included) lives only until v's parent has read it, in one of the rows of `score`: rows are
  // handed out from `freeRows` and given back there, so a tree in preorder touches about as many
  // rows as it has branches pending at once rather than one per node. rowOf[v] is v's row.
  scratchArray<double> score;
  scratchArray<int> rowOf;
  scratchArray<int> freeRows;
  viterbiTables tables;       // those of a tree decoded whole
  std::vector<double> zeros;  // k, the emissions the kernels are given
  std::vector<int> best;      // k, the arg-max row of the node at hand
  std::vector<double> root;   // k, the root's scores with the initial distribution
  std::vector<int> rootArg;
};

// For trees of up to n nodes, k states and c pairs.
void reserveViterbi(viterbiWorkspace& w, int n, int k, int c);

namespace viterbiDetail {

// The score rows in use during one sweep.
struct scoreRows {
  double* rows;
  int* rowOf;
  int* freeRows;
  std::size_t k;
  int freeCount = 0;
  int nextRow = 0;
  explicit scoreRows(viterbiWorkspace& w)
      : rows(w.score.data()),
        rowOf(w.rowOf.data()),
        freeRows(w.freeRows.data()),
        k(w.zeros.size()) {}
  double* take(int v) {
    const int row = freeCount > 0 ? freeRows[--freeCount] : nextRow++;
    rowOf[v] = row;
    return rows + static_cast<std::size_t>(row) * k;
  }
  const double* of(int v) const { return rows + static_cast<std::size_t>(rowOf[v]) * k; }
  void giveBack(int v) { freeRows[freeCount++] = rowOf[v]; }
};

// Node v of the upward sweep, its children's rows in hand.
template <typename Arg, typename AddEmission>
void upNode(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w, scoreRows& rows,
            Arg* argTable, int v, AddEmission& addEmission) {
  const int k = logModel.k;
  const int a = tree.firstChild(v);
  const int b = tree.secondChild(v);
  double* score = rows.take(v);
  if (a == 0) {
    for (int i = 0; i < k; ++i) score[i] = 0.0;
  } else {
    int* best = w.best.data();
    const double* sa = rows.of(a);
    if (b == 0) {
      maxUpSequential(logModel.seqRowsOf(tree.classOf(v)), w.zeros.data(), sa, k, score, best);
    } else {
      maxUpDivision(logModel.divRowsOf(tree.classOf(v)), logModel.perm.data(), sa, w.zeros.data(),
                    rows.of(b), w.zeros.data(), k, logModel.c, score, best);
      rows.giveBack(b);
    }
    rows.giveBack(a);
    Arg* arg = argTable + static_cast<std::size_t>(a) * static_cast<std::size_t>(k);
    for (int i = 0; i < k; ++i) arg[i] = static_cast<Arg>(best[i]);
  }
  addEmission(v, score);
}

// The upward sweep over ids hi down to lo but the nodes of the `count` pieces (ascending ids),
// whose root rows are copied from pieceRoots (k per piece, in the order of the pieces).
template <typename Arg, typename AddEmission>
void up(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w, Arg* argTable, int lo,
        int hi, const treePiece* pieces, int count, const double* pieceRoots, scoreRows& rows,
        AddEmission& addEmission) {
  const int k = logModel.k;
  const int pollMask = interruptPollMask(k);
  int next = count - 1;
  for (int v = hi; v >= lo; --v) {
    if ((v & pollMask) == 0) pollInterrupt();
    if (next >= 0 && pieces[next].hi == v) {
      const double* from =
          pieceRoots + static_cast<std::size_t>(next) * static_cast<std::size_t>(k);
      double* score = rows.take(pieces[next].lo);
      for (int i = 0; i < k; ++i) score[i] = from[i];
      v = pieces[next].lo;
      --next;
      continue;
    }
    upNode(tree, logModel, w, rows, argTable, v, addEmission);
  }
}

template <typename Arg, typename AddEmission>
void upWhole(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w, Arg* argTable,
             AddEmission& addEmission) {
  scoreRows rows(w);
  up(tree, logModel, w, argTable, 1, tree.n, nullptr, 0, nullptr, rows, addEmission);
}

}  // namespace viterbiDetail

// The upward sweep; addEmission(v, row) adds the k log likelihoods of node v (1-based) to row,
// in the base of logModel's logarithms.
template <typename AddEmission>
void viterbiUp(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               AddEmission addEmission) {
  if (w.tables.narrow) {
    viterbiDetail::upWhole(tree, logModel, w, w.tables.narrowArg.data(), addEmission);
  } else {
    viterbiDetail::upWhole(tree, logModel, w, w.tables.wideArg.data(), addEmission);
  }
}

// After viterbiUp: the state of every node into w.tables.state.
void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w);

// The upward sweep of one piece into the tree's tables; its root's k scores into root.
template <typename AddEmission>
void viterbiUpPiece(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
                    viterbiTables& tables, const treePiece& piece, double* root,
                    AddEmission addEmission) {
  viterbiDetail::scoreRows rows(w);
  if (tables.narrow) {
    viterbiDetail::up(tree, logModel, w, tables.narrowArg.data(), piece.lo, piece.hi, nullptr, 0,
                      nullptr, rows, addEmission);
  } else {
    viterbiDetail::up(tree, logModel, w, tables.wideArg.data(), piece.lo, piece.hi, nullptr, 0,
                      nullptr, rows, addEmission);
  }
  const double* score = rows.of(piece.lo);
  for (int i = 0; i < logModel.k; ++i) root[i] = score[i];
}

// After every piece's viterbiUpPiece: the upward sweep of the rest, pieceRoots holding the k root
// scores of each piece in order; then the states of the top's nodes and the pieces' roots. Returns
// false, every state set to 0, when the tree is impossible in every assignment; the pieces then
// need no backtrack.
template <typename AddEmission>
bool viterbiTop(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
                viterbiTables& tables, const std::vector<treePiece>& pieces,
                const double* pieceRoots, AddEmission addEmission);

// After viterbiTop returned true: the states of the piece's nodes below its root.
void viterbiBacktrackPiece(const flatTree& tree, const flatModel& logModel, viterbiTables& tables,
                           const treePiece& piece);

namespace viterbiDetail {

// The root's best state into state[1]; false, every state 0, when even that scores -inf.
bool rootState(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               const double* rootScore, int* state);

// Sets the state of the children of every node in [lo, hi] but the pieces' nodes.
template <typename Arg>
void down(const flatTree& tree, const flatModel& logModel, const Arg* argTable, int* state, int lo,
          int hi, const treePiece* pieces, int count) {
  const int k = logModel.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  const int* perm = logModel.perm.data();
  int next = 0;
  for (int v = lo; v <= hi; ++v) {
    if (next < count && pieces[next].lo == v) {
      v = pieces[next].hi;
      ++next;
      continue;
    }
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

}  // namespace viterbiDetail

template <typename AddEmission>
bool viterbiTop(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
                viterbiTables& tables, const std::vector<treePiece>& pieces,
                const double* pieceRoots, AddEmission addEmission) {
  viterbiDetail::scoreRows rows(w);
  const int count = static_cast<int>(pieces.size());
  int* state = tables.state.data();
  if (tables.narrow) {
    viterbiDetail::up(tree, logModel, w, tables.narrowArg.data(), 1, tree.n, pieces.data(), count,
                      pieceRoots, rows, addEmission);
  } else {
    viterbiDetail::up(tree, logModel, w, tables.wideArg.data(), 1, tree.n, pieces.data(), count,
                      pieceRoots, rows, addEmission);
  }
  if (!viterbiDetail::rootState(tree, logModel, w, rows.of(1), state)) return false;
  if (tables.narrow) {
    viterbiDetail::down(tree, logModel, tables.narrowArg.data(), state, 1, tree.n, pieces.data(),
                        count);
  } else {
    viterbiDetail::down(tree, logModel, tables.wideArg.data(), state, 1, tree.n, pieces.data(),
                        count);
  }
  return true;
}

}  // namespace quillon
