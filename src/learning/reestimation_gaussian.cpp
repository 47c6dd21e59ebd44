// Re-estimation of the Gaussian means and covariances from the node posteriors.
#include <cstddef>

#include "learning/reestimation.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// Offset added to every covariance element, and the weight the new estimate gets against the
// previous covariance; both keep the covariances well away from singular between iterations.
constexpr double kCovarianceOffset = 0.08;
constexpr double kNewCovarianceWeight = 0.8;
constexpr double kPreviousCovarianceWeight = 0.2;

bool contributes(const std::vector<observationSequence>& obs, const IntVector& skip,
                 std::size_t tree) {
  return !obs[tree].obs.empty() && skip.at(tree) == 0;
}

}  // namespace

Matrix calculateMu(const std::vector<observationSequence>& obs, int k, const IntVector& skip,
                   const std::vector<ypsilon>& posteriors, int d) {
  Matrix mu = zeros(d, k);
  for (int state = 0; state < k; ++state) {
    RealVector num = zeros(d);
    double den = 0.0;
    if (obs.empty()) den = 1.0;
    for (std::size_t tree = 0; tree < obs.size(); ++tree) {
      if (!contributes(obs, skip, tree)) continue;
      const RealVector g = getColumn(posteriors.at(tree).prob, state);
      const Matrix weighted = multEl(repmat(g, d, 2), transpose(obs[tree].obs));
      num = addEl(num, sum(weighted, 2));
      den += sum(g);
    }
    if (den == 0.0) den = 1.0;
    mu = replaceColumn(mu, divEl(num, den), state);
  }
  return mu;
}

Array3 calculateSigma(const std::vector<observationSequence>& obs, int k,
                      const std::vector<ypsilon>& posteriors, const IntVector& skip,
                      const Matrix& mu, double /*unused*/, int d, const Array3& previous) {
  Array3 sigma(k < 0 ? 0 : static_cast<std::size_t>(k));
  for (int state = 0; state < k; ++state) {
    const RealVector m = getColumn(mu, state);
    Matrix s;
    bool first = true;
    double den = 0.0;
    if (obs.empty()) den = 1.0;
    for (std::size_t tree = 0; tree < obs.size(); ++tree) {
      if (!contributes(obs, skip, tree)) continue;
      const Matrix& x = obs[tree].obs;
      const RealVector g = getColumn(posteriors.at(tree).prob, state);
      den += sum(g);
      const Matrix u = matrixMultiplication(multEl(repmat(g, d, 1), x), transpose(x));
      s = first ? u : addEl(s, u);
      first = false;
    }
    if (den == 0.0) den = 1.0;
    sigma[static_cast<std::size_t>(state)] =
        subEl(divEl(s, den), matrixMultiplication(transpose(m), Matrix{m}));
  }
  sigma = addEl(sigma, kCovarianceOffset);
  return addEl(multEl(sigma, kNewCovarianceWeight), multEl(previous, kPreviousCovarianceWeight));
}

}  // namespace quillon
