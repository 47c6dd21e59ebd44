// The log of a multivariate normal density through the Cholesky factor of its covariance: exact
// for any scale of the measurements (no density is formed before its logarithm, so nothing
// overflows or underflows), and cheap per observation once the factor is known.
#pragma once

#include <cstddef>
#include <vector>

namespace quillon {

struct gaussianLogDensity {
  int d = 0;
  std::vector<double> mean;    // d
  std::vector<double> factor;  // d x d, lower triangle of L with L L^T = covariance
  double logNormaliser = 0.0;  // -(d log(2 pi) + log det covariance) / 2
};

// From a mean and a d x d covariance stored row after row. Returns false when the covariance is
// not positive definite (out is then unusable).
bool makeGaussianLogDensity(const double* mean, const double* covariance, int d,
                            gaussianLogDensity& out);

// log N(x; mean, covariance); scratch holds d values. Inline: the passes call it for every node
// and state. D > 0 fixes d at compile time, so that the loops unroll.
template <std::size_t D = 0>
inline double logDensityAt(const gaussianLogDensity& g, const double* x, double* scratch) {
  const std::size_t dd = D > 0 ? D : static_cast<std::size_t>(g.d);
  const double* mean = g.mean.data();
  const double* factor = g.factor.data();
  // Solves L z = x - mean by forward substitution; the quadratic form is |z|^2.
  double q = 0.0;
  for (std::size_t i = 0; i < dd; ++i) {
    double value = x[i] - mean[i];
    for (std::size_t k = 0; k < i; ++k) value -= factor[i * dd + k] * scratch[k];
    scratch[i] = value / factor[i * dd + i];
    q += scratch[i] * scratch[i];
  }
  return g.logNormaliser - 0.5 * q;
}

}  // namespace quillon
