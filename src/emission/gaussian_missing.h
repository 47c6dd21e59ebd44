// Measurements with missing components (NaN). A node is scored by the marginal density of its
// observed components; the exact M-step needs, per state and pattern of observed components, the
// regression of the missing components on the observed ones and the residual covariance.
#pragma once

#include <vector>

#include "emission/gaussian_log_density.h"
#include "numeric/scratch_array.h"

namespace quillon {

// The distinct patterns of observed components (a pattern may be empty) and each node's.
struct missingPatterns {
  std::vector<std::vector<int>> observed;      // per pattern, the observed components ascending
  std::vector<scratchArray<int>> nodePattern;  // per tree, the pattern of every node
};

// obs[t] holds n x d values, node after node; NaN marks a missing component. The nodes are read
// on the threads in runs of a few ten thousand, patterns numbered in order of first appearance
// over tree after tree.
missingPatterns findPatterns(const std::vector<scratchArray<double>>& obs, int d);

struct conditionalGaussian {
  gaussianLogDensity observed;     // the marginal density of the observed components
  std::vector<int> missing;        // the missing components, ascending
  std::vector<double> regression;  // |missing| x |observed|: E[x_u | x_o] - mu_u = R (x_o - mu_o)
  std::vector<double> residual;    // |missing| x |missing|: Cov[x_u | x_o]
};

// For a d-dimensional normal (covariance row after row) and the observed components. Returns
// false when the observed block is not positive definite.
bool makeConditional(const double* mean, const double* covariance, int d,
                     const std::vector<int>& observed, conditionalGaussian& out);

}  // namespace quillon
