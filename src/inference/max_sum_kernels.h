// The arithmetic of every max-sum message, on plain arrays of base-2 log scores, shared by the
// record-based schedule (max_sum_messages.cpp) and the flat sweeps (flat_max_sum.cpp). Sums are
// formed left to right as written. A table's maximum is scanned from -inf and replaced only by a
// strictly greater value, so ties keep the first position; the best pair of a child state is
// scanned from -2147483648 the same way.
//
// k states, c = k * k pairs; lseq (k x k), ldiv (k x c) are log2 transition matrices as arrays of
// row pointers; le_x are log2 emission likelihoods; perm swaps the children of a pair; pairs[r]
// (pairCount[r] entries) lists the pairs in which the receiving child is in state r.
#pragma once

#include <limits>

namespace quillon {

constexpr double kBestPairStart = -2147483648.0;

// x += m, element by element.
inline void addInto(double* x, const double* m, int k) {
  for (int i = 0; i < k; ++i) x[i] = x[i] + m[i];
}

// Position of the first largest value, scanning from `start` (kBestPairStart for the low-level
// decoding, whose scores never go below it in its tie rule; -inf otherwise).
inline int firstBest(const double* x, int count, double start) {
  double best = start;
  int index = 0;
  for (int i = 0; i < count; ++i) {
    if (x[i] > best) {
      best = x[i];
      index = i;
    }
  }
  return index;
}

// Up, sequential: message[p] = max_j (psi[j] + le[j]) + lseq[p][j], psi the child's score;
// arg[p] = the best j, when arg is given.
inline void maxUpSequential(const double* const* lseq, const double* le, const double* psi, int k,
                            double* out, int* arg) {
  for (int p = 0; p < k; ++p) {
    double best = -std::numeric_limits<double>::infinity();
    int index = 0;
    for (int j = 0; j < k; ++j) {
      const double v = (psi[j] + le[j]) + lseq[p][j];
      if (v > best) {
        best = v;
        index = j;
      }
    }
    out[p] = best;
    if (arg != nullptr) arg[p] = index;
  }
}

// Up, division: message[p] = max_q (((s_a[q/k] + le_a[q/k]) + ldiv[p][q]) + le_b[P[q]/k]) +
// s_b[P[q]/k], a the smaller-id child; arg[p] = the best pair, when arg is given.
inline void maxUpDivision(const double* const* ldiv, const int* perm, const double* sa,
                          const double* lea, const double* sb, const double* leb, int k, int c,
                          double* out, int* arg) {
  for (int p = 0; p < k; ++p) {
    double best = -std::numeric_limits<double>::infinity();
    int index = 0;
    for (int q = 0; q < c; ++q) {
      const int first = q / k;
      const int second = perm[q] / k;
      const double v = (((sa[first] + lea[first]) + ldiv[p][q]) + leb[second]) + sb[second];
      if (v > best) {
        best = v;
        index = q;
      }
    }
    out[p] = best;
    if (arg != nullptr) arg[p] = index;
  }
}

// Down from the initial factor: (seed + log2 pi) + le_root, seed the pseudo message the graph was
// built with (nullptr for the usual zeros); the arg-max table is all zeros.
inline void maxDownInitial(const double* seed, const double* lpi, const double* le, int k,
                           double* out, int* arg) {
  for (int i = 0; i < k; ++i) {
    out[i] = ((seed != nullptr ? seed[i] : 0.0) + lpi[i]) + le[i];
    arg[i] = 0;
  }
}

// Down, sequential: message[j] = max_i (psi[i] + le_v[j]) + lseq[i][j], psi the parent's score;
// arg[j] = the best parent state.
inline void maxDownSequential(const double* const* lseq, const double* psi, const double* le, int k,
                              double* out, int* arg) {
  for (int j = 0; j < k; ++j) {
    double best = -std::numeric_limits<double>::infinity();
    int index = 0;
    for (int i = 0; i < k; ++i) {
      const double v = (psi[i] + le[j]) + lseq[i][j];
      if (v > best) {
        best = v;
        index = i;
      }
    }
    out[j] = best;
    arg[j] = index;
  }
}

// Down, division, to child v: X[p][q] = (le_a[q/k] + ldiv[p][q]) + le_b[P[q]/k], read through P
// when v is the larger-id child; table[p][q] = (above[p] + X[p][q]) + sibling[q mod k]; the best
// parent state of every column, then for each of the pairRowCount rows r of the pair table (the
// states of v) the best column among pairs[r], scanned from pairStart. colBest and colArg have c
// entries of scratch space.
inline void maxDownDivision(const double* const* ldiv, const int* perm, const int* const* pairs,
                            const int* pairCount, int pairRowCount, const double* lea,
                            const double* leb, const double* above, const double* sibling,
                            bool swapped, int k, int c, double pairStart, double* colBest,
                            int* colArg, double* out, int* arg) {
  for (int q = 0; q < c; ++q) {
    const int read = swapped ? perm[q] : q;
    const double eFirst = lea[read / k];
    const double eSecond = leb[perm[read] / k];
    const double fromSibling = sibling[q % k];
    double best = -std::numeric_limits<double>::infinity();
    int index = 0;
    for (int p = 0; p < k; ++p) {
      const double v = (above[p] + ((eFirst + ldiv[p][read]) + eSecond)) + fromSibling;
      if (v > best) {
        best = v;
        index = p;
      }
    }
    colBest[q] = best;
    colArg[q] = index;
  }
  for (int r = 0; r < pairRowCount; ++r) {
    double best = pairStart;
    int index = 0;
    for (int i = 0; i < pairCount[r]; ++i) {
      const double v = colBest[pairs[r][i]];
      if (v > best) {
        best = v;
        index = i;
      }
    }
    out[r] = best;
    arg[r] = colArg[pairs[r][index]];
  }
}

}  // namespace quillon
