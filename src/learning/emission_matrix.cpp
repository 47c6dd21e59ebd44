// Emission matrices of one tree under the current parameters.
#include "learning/emission_matrix.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "emission/multivariate_gaussian.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// The density of one state. Its container takes the mean as a D x 1 array and the covariance
// as a D x D array (both copied here, with checked reads) and inverts the covariance.
std::unique_ptr<EmissionFunction> gaussianDensity(const Matrix& mu, const Matrix& sigma, int state,
                                                  int d, IntVector& start) {
  RealVector mean(static_cast<std::size_t>(d));
  Matrix covariance = zeros(d, d);
  for (std::size_t i = 0; i < mean.size(); ++i) {
    mean[i] = mu.at(i).at(static_cast<std::size_t>(state));
    for (std::size_t j = 0; j < mean.size(); ++j) covariance[i][j] = sigma.at(i).at(j);
  }
  double** meanArray = vectorToArray(mean);
  double** covarianceArray = nullptr;
  try {
    covarianceArray = vectorToArray(covariance);
  } catch (...) {
    deleteArray(meanArray, d);
    throw;
  }
  // Both constructors release what they were given when they fail.
  auto* container =
      new ParamContainerEmissions(meanArray, covarianceArray, 0.0, d, start.data(), 1, 1);
  return std::unique_ptr<EmissionFunction>(new MultivariateGaussian(container));
}

}  // namespace

Matrix gaussianEmissionMatrix(const Matrix& obs, const Matrix& mu, const Array3& sigma, int k) {
  const int d = static_cast<int>(sigma.at(0).size());
  const std::size_t n = obs.at(0).size();
  if (obs.size() < static_cast<std::size_t>(d)) {
    throw std::out_of_range("fewer observation components than the covariance dimension");
  }
  Matrix e = zeros(static_cast<int>(n), k);
  IntVector start = createSequence(d, 0, d);
  // A density depends only on its state's parameters, so each state's density (and its
  // covariance inverse and determinant) is built once, when the first node needs it, and reused
  // for the others: the values are the same bits as with a fresh density per node and state, and
  // building lazily keeps the order in which numeric errors arise.
  std::vector<std::unique_ptr<EmissionFunction>> densities(k < 0 ? 0 : static_cast<std::size_t>(k));
  RealVector x(obs.size());
  for (std::size_t node = 0; node < n; ++node) {
    for (std::size_t c = 0; c < obs.size(); ++c) x[c] = obs[c].at(node);
    for (int state = 0; state < k; ++state) {
      std::unique_ptr<EmissionFunction>& density = densities[static_cast<std::size_t>(state)];
      if (!density) density = gaussianDensity(mu, sigma.at(state), state, d, start);
      e[node][state] = density->calcEmissionProbability(x.data(), 0, 0);
    }
  }
  return e;
}

Matrix discreteEmissionMatrix(const IntVector& obs, const Matrix& emission, int k) {
  Matrix e = zeros(static_cast<int>(obs.size()), k);
  for (std::size_t node = 0; node < obs.size(); ++node) {
    const int code = obs[node];
    if (code < 1) throw std::out_of_range("symbol codes start at 1");
    for (int state = 0; state < k; ++state) {
      e[node][state] = emission.at(state).at(static_cast<std::size_t>(code) - 1);
    }
  }
  return e;
}

}  // namespace quillon
