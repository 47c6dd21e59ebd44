// Counts, negative binomial with a mean mu >= 0 and a size r > 0 per state and column: variance
// mu + mu^2 / r, so a small size is much overdispersion and r -> infinity the Poisson.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> prepareNegbin(int k, measurements m);
// mu, size (k x d each); obs a d x n matrix per tree.
const familyLayout& negbinLayout();

}  // namespace quillon
