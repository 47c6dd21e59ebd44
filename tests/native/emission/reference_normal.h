// Textbook multivariate normal computed independently of the library (Cholesky factorisation),
// and helpers that build Gaussian containers from nested vectors.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "emission/param_container.h"
#include "numeric/raw_arrays.h"

namespace quillon_test {

using Mat = std::vector<std::vector<double>>;
using Vec = std::vector<double>;

// Lower triangular L with L L^T = a (a symmetric positive definite).
inline Mat cholesky(const Mat& a) {
  const size_t n = a.size();
  Mat l(n, Vec(n, 0.0));
  for (size_t j = 0; j < n; ++j) {
    double d = a[j][j];
    for (size_t k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
    l[j][j] = std::sqrt(d);
    for (size_t i = j + 1; i < n; ++i) {
      double s = a[i][j];
      for (size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      l[i][j] = s / l[j][j];
    }
  }
  return l;
}

inline double referenceDet(const Mat& a) {
  const Mat l = cholesky(a);
  double d = 1.0;
  for (size_t i = 0; i < a.size(); ++i) d *= l[i][i] * l[i][i];
  return d;
}

inline Mat referenceInverse(const Mat& a) {
  const size_t n = a.size();
  const Mat l = cholesky(a);
  Mat inv(n, Vec(n));
  for (size_t c = 0; c < n; ++c) {
    // Solve L y = e_c, then L^T z = y.
    Vec y(n);
    for (size_t i = 0; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (size_t k = 0; k < i; ++k) s -= l[i][k] * y[k];
      y[i] = s / l[i][i];
    }
    for (size_t i = n; i-- > 0;) {
      double s = y[i];
      for (size_t k = i + 1; k < n; ++k) s -= l[k][i] * inv[k][c];
      inv[i][c] = s / l[i][i];
    }
  }
  return inv;
}

// N(x; mu, sigma) = exp(-|L^-1 (x - mu)|^2 / 2) / sqrt((2 pi)^n det sigma).
inline double referenceDensity(const Vec& x, const Vec& mu, const Mat& sigma) {
  const size_t n = mu.size();
  const Mat l = cholesky(sigma);
  Vec y(n);
  double q = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double s = x[i] - mu[i];
    for (size_t k = 0; k < i; ++k) s -= l[i][k] * y[k];
    y[i] = s / l[i][i];
    q += y[i] * y[i];
  }
  return std::exp(-0.5 * q) / std::sqrt(std::pow(2.0 * M_PI, n) * referenceDet(sigma));
}

// A A^T + n/2 I with A uniform in [-1, 1]: symmetric, positive definite, well conditioned.
inline Mat randomSpd(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat a(n, Vec(n));
  for (auto& row : a)
    for (double& v : row) v = u(rng);
  Mat s(n, Vec(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) s[i][j] += a[i][k] * a[j][k];
      if (i == j) s[i][j] += 0.5 * n;
    }
  return s;
}

inline Vec randomVector(int n, std::mt19937_64& rng, double lo = -2.0, double hi = 2.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Random Gaussian emission parameters of k states in d components, shaped as the drivers take
// them: means d x k (column s for state s) and one covariance per state.
struct GaussianParameters {
  Mat mu;
  std::vector<Mat> sigma;
};

inline GaussianParameters randomGaussianParameters(int k, int d, std::mt19937_64& rng) {
  GaussianParameters p{Mat(d, Vec(k)), {}};
  for (int s = 0; s < k; ++s) {
    const Vec m = randomVector(d, rng);
    for (int c = 0; c < d; ++c) p.mu[c][s] = m[c];
    p.sigma.push_back(randomSpd(d, rng));
  }
  return p;
}

// A kind-1 container owning copies of mu and sigma made the way the library's callers make them.
inline std::unique_ptr<quillon::ParamContainerEmissions> gaussianContainer(
    const Vec& mu, const Mat& sigma, int* start, int updateCov = 1, int sharedCov = 1) {
  return std::make_unique<quillon::ParamContainerEmissions>(
      quillon::vectorToArray(mu), quillon::vectorToArray(sigma), 0.0, static_cast<int>(mu.size()),
      start, updateCov, sharedCov);
}

}  // namespace quillon_test
