// The exact M-step of one start from the sums of its trees: root, sequential and division
// probabilities, then the measurement family's parameters.
#pragma once

#include "learning/exact_em_start.h"

namespace quillon {

// Re-estimates s.model from s.trees; stops the start when a state has lost its weight. nodes is
// the number of nodes of the start's data.
void mStep(const emData& data, const emControl& control, startState& s, double nodes);

}  // namespace quillon
