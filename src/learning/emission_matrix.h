// Emission likelihoods of one tree: row u - 1 holds the likelihoods of node u's observation under
// each of the K states.
#pragma once

#include <memory>
#include <vector>

#include "emission/emission_function.h"
#include "numeric/nested_types.h"

namespace quillon {

// The K state densities under the current parameters, built once and then only read, by any
// number of trees and threads.
struct gaussianStates {
  int d = 0;
  std::vector<std::unique_ptr<EmissionFunction>> densities;
  std::vector<const ParamContainerEmissions*> parameters;
  std::vector<double> denominators;
  std::vector<int> start;  // 0 .. d - 1
};

// mu is D x K (column l = state l), sigma[l] the D x D covariance of state l. When probe (the
// first observation to be scored, D values) is given, each density is evaluated there right after
// it is built: numeric failures then arise in the order of building each density when the first
// node needs it.
gaussianStates makeGaussianStates(const Matrix& mu, const Array3& sigma, int k,
                                  const double* probe);

// obs has one row per component (at least D) and one column per node; out is n x K, x D scratch
// values. Reads only.
void gaussianEmissions(const gaussianStates& states, const Matrix& obs, double* x, double* out);

// Emission table lookup: out[u][l] = emission[l][obs[u] - 1] for 1-based symbol codes.
void discreteEmissions(const IntVector& obs, const Matrix& emission, int k, double* out);

// The same as nested matrices.
Matrix gaussianEmissionMatrix(const Matrix& obs, const Matrix& mu, const Array3& sigma, int k);
Matrix discreteEmissionMatrix(const IntVector& obs, const Matrix& emission, int k);

}  // namespace quillon
