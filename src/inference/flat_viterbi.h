// Max-sum decoding of one tree by backtracking: one upward sweep keeping, for every child, its
// best state (a sequential step) or the best pair of it and its sibling (a division, stored under
// the smaller-id child) for each state of the parent; then the root's best state, and one pass
// down setting every child's state from its parent's. Ties go to the lowest state, and to the
// lowest pair index for a division. A tree impossible in every assignment (the root's best score
// -inf) takes the lowest states throughout.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_model.h"
#include "inference/max_sum_kernels.h"
#include "numeric/parallel.h"
#include "numeric/scratch_array.h"

namespace quillon {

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
  // Row c, for a only child or the smaller-id daughter c: for each state of c's parent, c's best
  // state, or the best pair of the daughters; in bytes when every state and pair index fits one.
  bool narrow = false;
  scratchArray<std::uint8_t> narrowArg;
  scratchArray<int> wideArg;
  scratchArray<int> state;    // by id, 0-based
  std::vector<double> zeros;  // k, the emissions the kernels are given
  std::vector<int> best;      // k, the arg-max row of the node at hand
  std::vector<double> root;   // k, the root's scores with the initial distribution
  std::vector<int> rootArg;
};

// For trees of up to n nodes, k states and c pairs.
void reserveViterbi(viterbiWorkspace& w, int n, int k, int c);

namespace viterbiDetail {

// The upward sweep with arg-max rows of element type Arg.
template <typename Arg, typename AddEmission>
void up(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w, Arg* argTable,
        AddEmission& addEmission) {
  const int k = logModel.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  const int pollMask = interruptPollMask(k);
  double* rows = w.score.data();
  int* rowOf = w.rowOf.data();
  int* freeRows = w.freeRows.data();
  int freeCount = 0;
  int nextRow = 0;
  int* best = w.best.data();
  for (int v = tree.n; v >= 1; --v) {
    if ((v & pollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    const int row = freeCount > 0 ? freeRows[--freeCount] : nextRow++;
    rowOf[v] = row;
    double* score = rows + static_cast<std::size_t>(row) * kk;
    if (a == 0) {
      for (int i = 0; i < k; ++i) score[i] = 0.0;
    } else {
      const double* sa = rows + static_cast<std::size_t>(rowOf[a]) * kk;
      if (b == 0) {
        maxUpSequential(logModel.seqRowsOf(tree.classOf(v)), w.zeros.data(), sa, k, score, best);
      } else {
        const double* sb = rows + static_cast<std::size_t>(rowOf[b]) * kk;
        maxUpDivision(logModel.divRowsOf(tree.classOf(v)), logModel.perm.data(), sa, w.zeros.data(),
                      sb, w.zeros.data(), k, logModel.c, score, best);
        freeRows[freeCount++] = rowOf[b];
      }
      freeRows[freeCount++] = rowOf[a];
      Arg* arg = argTable + static_cast<std::size_t>(a) * kk;
      for (int i = 0; i < k; ++i) arg[i] = static_cast<Arg>(best[i]);
    }
    addEmission(v, score);
  }
}

}  // namespace viterbiDetail

// The upward sweep; addEmission(v, row) adds the k log likelihoods of node v (1-based) to row,
// in the base of logModel's logarithms.
template <typename AddEmission>
void viterbiUp(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               AddEmission addEmission) {
  if (w.narrow) {
    viterbiDetail::up(tree, logModel, w, w.narrowArg.data(), addEmission);
  } else {
    viterbiDetail::up(tree, logModel, w, w.wideArg.data(), addEmission);
  }
}

// After viterbiUp: the state of every node into w.state.
void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w);

}  // namespace quillon
