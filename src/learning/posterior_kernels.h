// The arithmetic of the node and pairwise posteriors of one tree, on plain arrays, shared by the
// record-based posteriors (posteriors.cpp) and the flat E-step (flat_estep.cpp). down is the
// message a node got from the factor above it, up the one from the factor below it (ones for a
// leaf: pass nullptr). Sums start from 0.0 and run in index order; every kernel writes its
// unnormalised values to out first, so out must not overlap the inputs (but for nodePosterior,
// whose out may be down or up).
#pragma once

#include "numeric/simd_loop.h"

namespace quillon {

// Node posterior: (down[s] up[s]) / sum_s down[s] up[s]. The products are written first, then
// divided in place.
inline void nodePosterior(const double* down, const double* up, int k, double* out) {
  double z = 0.0;
  for (int s = 0; s < k; ++s) {
    out[s] = down[s] * (up != nullptr ? up[s] : 1.0);
    z += out[s];
  }
  QUILLON_SIMD_LOOP
  for (int s = 0; s < k; ++s) out[s] = out[s] / z;
}

// Joint posterior of a node (alpha: its message from above) and its only child (beta: the
// child's message from below, e its emission row): x[i][j] ~ beta[j] alpha[i] a[i][j] e[j].
// out is k x k, row after row.
inline void sequentialPairPosterior(const double* alpha, const double* beta, const double* const* a,
                                    const double* e, int k, double* out) {
  double total = 0.0;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      out[i * k + j] = (((beta != nullptr ? beta[j] : 1.0) * alpha[i]) * a[i][j]) * e[j];
      total += out[i * k + j];
    }
  }
  QUILLON_SIMD_LOOP
  for (int i = 0; i < k * k; ++i) out[i] = out[i] / total;
}

// Joint posterior of a dividing node and the states of its children (1 the smaller id): for
// pair m with child states s1[m], s2[m],
// x[i][m] ~ beta1[s1] alpha[i] beta2[s2] t[i][m] e1[s1] e2[s2]. out is k x c, row after row.
inline void divisionPairPosterior(const double* alpha, const double* beta1, const double* beta2,
                                  const double* const* t, const double* e1, const double* e2,
                                  const int* s1, const int* s2, int k, int c, double* out) {
  auto b1 = [beta1](int a) { return beta1 != nullptr ? beta1[a] : 1.0; };
  auto b2 = [beta2](int b) { return beta2 != nullptr ? beta2[b] : 1.0; };
  double total = 0.0;
  for (int i = 0; i < k; ++i) {
    for (int m = 0; m < c; ++m) {
      const int a = s1[m];
      const int b = s2[m];
      out[i * c + m] = ((((alpha[i] * b1(a)) * b2(b)) * t[i][m]) * e1[a]) * e2[b];
      total += out[i * c + m];
    }
  }
  QUILLON_SIMD_LOOP
  for (int i = 0; i < k * c; ++i) out[i] = out[i] / total;
}

}  // namespace quillon
