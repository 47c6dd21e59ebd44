// Emission likelihoods of one tree under the current parameters.
#include "learning/emission_matrix.h"

#include <cstddef>
#include <stdexcept>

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

Matrix asMatrix(const std::vector<double>& flat, std::size_t n, int k) {
  Matrix e(n, RealVector(static_cast<std::size_t>(k)));
  for (std::size_t node = 0; node < n; ++node) {
    for (int state = 0; state < k; ++state) e[node][state] = flat[node * k + state];
  }
  return e;
}

}  // namespace

gaussianStates makeGaussianStates(const Matrix& mu, const Array3& sigma, int k,
                                  const double* probe) {
  gaussianStates states;
  states.d = static_cast<int>(sigma.at(0).size());
  states.start = createSequence(states.d, 0, states.d);
  for (int state = 0; state < k; ++state) {
    states.densities.push_back(gaussianDensity(mu, sigma.at(state), state, states.d, states.start));
    const ParamContainerEmissions* p = states.densities.back()->getParameter();
    states.parameters.push_back(p);
    states.denominators.push_back(gaussianDenominator(p->getGaussianDET(), states.d));
    if (probe != nullptr) {
      gaussianDensityAt(probe, states.d, states.start.data(), p->getGaussianMU(),
                        p->getGaussianINVSIGMA(), states.denominators.back());
    }
  }
  return states;
}

void gaussianEmissions(const gaussianStates& states, const Matrix& obs, double* x, double* out) {
  const std::size_t n = obs.at(0).size();
  if (obs.size() < static_cast<std::size_t>(states.d)) {
    throw std::out_of_range("fewer observation components than the covariance dimension");
  }
  const std::size_t k = states.densities.size();
  for (std::size_t node = 0; node < n; ++node) {
    for (std::size_t c = 0; c < obs.size(); ++c) x[c] = obs[c][node];
    for (std::size_t state = 0; state < k; ++state) {
      const ParamContainerEmissions* p = states.parameters[state];
      out[node * k + state] =
          gaussianDensityAt(x, states.d, states.start.data(), p->getGaussianMU(),
                            p->getGaussianINVSIGMA(), states.denominators[state]);
    }
  }
}

void discreteEmissions(const IntVector& obs, const Matrix& emission, int k, double* out) {
  const std::size_t kk = static_cast<std::size_t>(k);
  for (std::size_t node = 0; node < obs.size(); ++node) {
    const int code = obs[node];
    if (code < 1) throw std::out_of_range("symbol codes start at 1");
    for (std::size_t state = 0; state < kk; ++state) {
      out[node * kk + state] = emission.at(state).at(static_cast<std::size_t>(code) - 1);
    }
  }
}

Matrix gaussianEmissionMatrix(const Matrix& obs, const Matrix& mu, const Array3& sigma, int k) {
  const std::size_t n = obs.at(0).size();
  const int d = static_cast<int>(sigma.at(0).size());
  if (obs.size() < static_cast<std::size_t>(d)) {
    throw std::out_of_range("fewer observation components than the covariance dimension");
  }
  if (n == 0) return Matrix();
  std::vector<double> x(obs.size());
  for (std::size_t c = 0; c < obs.size(); ++c) x[c] = obs[c][0];
  const gaussianStates states = makeGaussianStates(mu, sigma, k, x.data());
  std::vector<double> flat(n * static_cast<std::size_t>(k));
  gaussianEmissions(states, obs, x.data(), flat.data());
  return asMatrix(flat, n, k);
}

Matrix discreteEmissionMatrix(const IntVector& obs, const Matrix& emission, int k) {
  std::vector<double> flat(obs.size() * static_cast<std::size_t>(k));
  discreteEmissions(obs, emission, k, flat.data());
  return asMatrix(flat, obs.size(), k);
}

}  // namespace quillon
