// Max-sum decoding of one tree by backtracking: one upward sweep keeping, for every child, its
// best state (a sequential step) or the best pair of it and its sibling (a division, stored under
// the smaller-id child) for each state of the parent; then the root's best state, and one pass
// down setting every child's state from its parent's. Ties go to the lowest state, and to the
// lowest pair index for a division. A tree impossible in every assignment (the root's best score
// -inf) takes the lowest states throughout.
#pragma once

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
  int k = 0;
  // Row v: the best log score of the subtree below v for each state of v, v's own emission
  // included, so the kernels get zeros for the child's emission.
  scratchArray<double> score;
  // Row c, for a only child or the smaller-id daughter c: for each state of c's parent, c's best
  // state, or the best pair of the daughters.
  scratchArray<int> arg;
  scratchArray<int> state;    // by id, 0-based
  std::vector<double> zeros;  // k, the emissions the kernels are given
  std::vector<double> root;   // k, the root's scores with the initial distribution
  std::vector<int> rootArg;
};

void reserveViterbi(viterbiWorkspace& w, int n, int k);

// The upward sweep; addEmission(v, row) adds the k log likelihoods of node v (1-based) to row,
// in the base of logModel's logarithms.
template <typename AddEmission>
void viterbiUp(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w,
               AddEmission addEmission) {
  const int k = logModel.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  const int pollMask = interruptPollMask(k);
  for (int v = tree.n; v >= 1; --v) {
    if ((v & pollMask) == 0) pollInterrupt();
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    double* score = w.score.data() + static_cast<std::size_t>(v) * kk;
    const double* sa = w.score.data() + static_cast<std::size_t>(a) * kk;
    int* arg = w.arg.data() + static_cast<std::size_t>(a) * kk;
    if (a == 0) {
      for (int i = 0; i < k; ++i) score[i] = 0.0;
    } else if (b == 0) {
      maxUpSequential(logModel.seqRowsOf(tree.classOf(v)), w.zeros.data(), sa, k, score, arg);
    } else {
      const double* sb = w.score.data() + static_cast<std::size_t>(b) * kk;
      maxUpDivision(logModel.divRowsOf(tree.classOf(v)), logModel.perm.data(), sa, w.zeros.data(),
                    sb, w.zeros.data(), k, logModel.c, score, arg);
    }
    addEmission(v, score);
  }
}

// After viterbiUp: the state of every node into w.state.
void viterbiBacktrack(const flatTree& tree, const flatModel& logModel, viterbiWorkspace& w);

}  // namespace quillon
