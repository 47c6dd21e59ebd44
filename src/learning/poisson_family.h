// Counts, Poisson with a rate lambda >= 0 per state and column.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> preparePoisson(int k, measurements m);
// lambda (k x d); obs a d x n matrix per tree.
const familyLayout& poissonLayout();

}  // namespace quillon
