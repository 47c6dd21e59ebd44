// Positive values whose logarithm is normal, meanlog and sdlog per state and column. The density
// is that of x itself (the Jacobian 1 / x included), so a fit of other families to the same data
// compares by its log-likelihood.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> prepareLognormal(int k, measurements m);
// meanlog, sdlog (k x d each); obs a d x n matrix per tree.
const familyLayout& lognormalLayout();

}  // namespace quillon
