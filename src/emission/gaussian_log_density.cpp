#include "emission/gaussian_log_density.h"

#include <cmath>
#include <cstddef>

namespace quillon {

namespace {

constexpr double kLogTwoPi = 1.8378770664093454836;

}  // namespace

bool makeGaussianLogDensity(const double* mean, const double* covariance, int d,
                            gaussianLogDensity& out) {
  const std::size_t dd = static_cast<std::size_t>(d);
  out.d = d;
  out.mean.assign(mean, mean + dd);
  out.factor.assign(dd * dd, 0.0);
  double logDet = 0.0;
  for (std::size_t j = 0; j < dd; ++j) {
    double diagonal = covariance[j * dd + j];
    for (std::size_t k = 0; k < j; ++k) diagonal -= out.factor[j * dd + k] * out.factor[j * dd + k];
    if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return false;
    const double root = std::sqrt(diagonal);
    out.factor[j * dd + j] = root;
    logDet += 2.0 * std::log(root);
    for (std::size_t i = j + 1; i < dd; ++i) {
      double value = covariance[i * dd + j];
      for (std::size_t k = 0; k < j; ++k) value -= out.factor[i * dd + k] * out.factor[j * dd + k];
      out.factor[i * dd + j] = value / root;
    }
  }
  out.logNormaliser = -0.5 * (static_cast<double>(d) * kLogTwoPi + logDet);
  return std::isfinite(out.logNormaliser);
}

}  // namespace quillon
