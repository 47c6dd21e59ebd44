// Angles in radians, von Mises with a mean direction mu and a concentration kappa >= 0 per state
// and column: density e^(kappa cos(x - mu)) / (2 pi I0(kappa)).
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters and measurements as columnFamily lays them out.
std::unique_ptr<const measurementFamily> prepareVonMises(int k, measurements m);
// mu, kappa (k x d each); obs a d x n matrix per tree.
const familyLayout& vonmisesLayout();

}  // namespace quillon
