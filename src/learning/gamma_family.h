// Positive values, gamma with a shape a and a rate b per state and column: density b^a x^(a - 1)
// e^(-b x) / Gamma(a), mean a / b.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> prepareGamma(int k, measurements m);
// shape, rate (k x d each); obs a d x n matrix per tree.
const familyLayout& gammaLayout();

}  // namespace quillon
