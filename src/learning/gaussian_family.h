// The multivariate Gaussian measurement: a mean and a covariance per state (full, diagonal or
// tied, with a ridge), components that may be missing. A node is scored by the marginal density
// of its observed components; the M-step completes the missing ones by their conditional
// expectations.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters: the k x d means, then the k covariances (d x d each), row after row. The
// measurements hold n x d values per tree.
std::unique_ptr<const measurementFamily> prepareGaussian(int k, measurements m);
// mu (k x d) and sigma (d x d x k); obs a d x n matrix per tree.
const familyLayout& gaussianLayout();

}  // namespace quillon
