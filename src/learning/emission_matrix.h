// The n x K emission matrix of one tree: row u - 1 holds the likelihoods of node u's observation
// under each of the K states.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

// Multivariate normal densities. obs has one row per component (at least D, D = rows of
// sigma[0]) and one column per node; column l of mu and sigma[l] are the parameters of state l.
Matrix gaussianEmissionMatrix(const Matrix& obs, const Matrix& mu, const Array3& sigma, int k);

// Emission table lookup: entry [u][l] = emission[l][obs[u] - 1] for 1-based symbol codes.
Matrix discreteEmissionMatrix(const IntVector& obs, const Matrix& emission, int k);

}  // namespace quillon
