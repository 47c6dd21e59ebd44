// Values in [0, 1], Bernoulli with a probability p per state and column: x log p + (1 - x)
// log(1 - p), the binary likelihood, which a share between 0 and 1 takes as its weighted form.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> prepareBernoulli(int k, measurements m);
// p (k x d, probabilities); obs a d x n matrix per tree.
const familyLayout& bernoulliLayout();

}  // namespace quillon
