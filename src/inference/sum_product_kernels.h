// The arithmetic of every sum-product message, on plain arrays. Both ways of walking a tree use
// these: the record-based schedule (sum_product_messages.cpp) and the flat node-indexed sweeps
// (flat_sum_product.cpp). The operation order is part of the results' contract: products are
// formed left to right as written, sums start from 0.0 and run in index order, and a message is
// normalised by multiplying with the reciprocal of its sum.
//
// k states; a matrix is an array of row pointers; tseq is k x k, tdiv k x c (c = k * k pairs,
// pair a * k + b: the smaller-id child in state a, the other in state b); perm swaps the children
// of a pair; pairs[r] lists the pair indices (pairCount[r] of them) in which the receiving child
// is in state r. e_x are emission likelihoods, m_x incoming messages.
#pragma once

#include <cmath>

#include "numeric/near_one_log.h"

namespace quillon {

// Scales x to sum 1 and returns the sum it had.
inline double normaliseMessage(double* x, int k) {
  double s = 0.0;
  for (int i = 0; i < k; ++i) s += x[i];
  const double r = 1.0 / s;
  for (int i = 0; i < k; ++i) x[i] = x[i] * r;
  return s;
}

// Multiplies the message m into the product x.
inline void multiplyInto(double* x, const double* m, int k) {
  for (int i = 0; i < k; ++i) x[i] = x[i] * m[i];
}

// Normalises a product and returns its log value: ln of its sum plus the log values of the
// messages it was made from.
inline double normalisedLog(double* x, int k, double accumulatedLog) {
  return logNearOne(normaliseMessage(x, k)) + accumulatedLog;
}

// Variable to factor: the product of ones and the message the variable got from its other factor
// (none for a leaf on the way up), normalised; returns its log value.
inline double variableToFactor(const double* incoming, double incomingLog, int k, double* out) {
  double accumulated = 0.0;
  for (int i = 0; i < k; ++i) out[i] = 1.0;
  if (incoming != nullptr) {
    multiplyInto(out, incoming, k);
    accumulated += incomingLog;
  }
  return normalisedLog(out, k, accumulated);
}

// Up, sequential: raw[p] = sum_j (m[j] e[j]) tseq[p][j], for the k rows of tseq.
inline void upSequentialRaw(const double* const* tseq, const double* e, const double* m, int k,
                            double* raw) {
  for (int p = 0; p < k; ++p) {
    double s = 0.0;
    for (int j = 0; j < k; ++j) s += (m[j] * e[j]) * tseq[p][j];
    raw[p] = s;
  }
}

// Up, division: raw[p] = sum_c tdiv[p][c] e_a[c/k] m_a[c/k] e_b[P[c]/k] m_b[P[c]/k], a the
// smaller-id child.
inline void upDivisionRaw(const double* const* tdiv, const int* perm, const double* ea,
                          const double* ma, const double* eb, const double* mb, int k, int c,
                          double* raw) {
  for (int p = 0; p < k; ++p) {
    double s = 0.0;
    for (int q = 0; q < c; ++q) {
      const int first = q / k;
      const int second = perm[q] / k;
      s += (((tdiv[p][q] * ea[first]) * ma[first]) * eb[second]) * mb[second];
    }
    raw[p] = s;
  }
}

// Down from the initial factor: raw[i] = e_root[i] (seed[i] pi[i]), seed the pseudo message the
// graph was built with (nullptr for the usual ones).
inline void downInitialRaw(const double* seed, const double* pi, const double* e, int k,
                           double* raw) {
  for (int i = 0; i < k; ++i) raw[i] = e[i] * ((seed != nullptr ? seed[i] : 1.0) * pi[i]);
}

// Down, sequential: raw[j] = sum_i (m[i] e_v[j]) tseq[i][j], m the parent's message.
inline void downSequentialRaw(const double* const* tseq, const double* m, const double* e, int k,
                              double* raw) {
  for (int j = 0; j < k; ++j) {
    double s = 0.0;
    for (int i = 0; i < k; ++i) s += (m[i] * e[j]) * tseq[i][j];
    raw[j] = s;
  }
}

// Down, division, to child v: X[p][q] = (tdiv[p][q] e_a[q/k]) e_b[P[q]/k], read through P when v
// is the larger-id child so that the slow half of a pair is always v's state;
// totals[q] = sum_p (X[p][q] above[p]) sibling[q mod k]; raw[r] = sum over pairs[r] of totals,
// for the pairRowCount rows of the pair table. totals has c entries of scratch space.
inline void downDivisionRaw(const double* const* tdiv, const int* perm, const int* const* pairs,
                            const int* pairCount, int pairRowCount, const double* ea,
                            const double* eb, const double* above, const double* sibling,
                            bool swapped, int k, int c, double* totals, double* raw) {
  for (int q = 0; q < c; ++q) {
    const int read = swapped ? perm[q] : q;
    const double eFirst = ea[read / k];
    const double eSecond = eb[perm[read] / k];
    const double fromSibling = sibling[q % k];
    double s = 0.0;
    for (int p = 0; p < k; ++p)
      s += (((tdiv[p][read] * eFirst) * eSecond) * above[p]) * fromSibling;
    totals[q] = s;
  }
  for (int r = 0; r < pairRowCount; ++r) {
    double s = 0.0;
    for (int i = 0; i < pairCount[r]; ++i) s += totals[pairs[r][i]];
    raw[r] = s;
  }
}

// ln L of a tree from the root's message from above, the message from below (nullptr: ones, for
// a root without children) and their logs.
inline double treeLogLikelihoodFrom(const double* down, double downLog, const double* up,
                                    double upLog, int k) {
  double s = 0.0;
  for (int i = 0; i < k; ++i) s += down[i] * (up != nullptr ? up[i] : 1.0);
  return (std::log(s) + downLog) + upLog;
}

}  // namespace quillon
