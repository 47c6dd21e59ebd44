// A product of measurement families, conditionally independent given the state: a node's
// log-density is the sum of its parts', the parameters and the statistics are its parts' one after
// the other, in order, and each part takes its own M-step.
#pragma once

#include <vector>

#include "learning/measurement_family.h"

namespace quillon {

// The parts, each prepared for the same k states from the same trees; throws
// std::invalid_argument without a part.
std::unique_ptr<const measurementFamily> prepareComposite(
    std::vector<std::unique_ptr<const measurementFamily>> parts);

}  // namespace quillon
