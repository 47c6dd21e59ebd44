// The discrete measurement: one symbol of m per node, a probability per state and symbol.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters: the k x m symbol probabilities, row after row. The measurements hold one code per
// node, 1..m, NaN where the symbol is missing.
std::unique_ptr<const measurementFamily> prepareDiscrete(int k, measurements m);
// emission (k x m); obs n codes per tree.
const familyLayout& discreteLayout();

}  // namespace quillon
