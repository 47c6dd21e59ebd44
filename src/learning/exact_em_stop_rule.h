// What follows an E-step of one start: its log-likelihood history and progress line, the stop
// rule (relative change within the tolerance, or the iteration cap), and otherwise the M-step.
#pragma once

#include "learning/exact_em_start.h"

namespace quillon {

// number is the start's number in progress lines.
void advance(const emControl& control, startState& s, int number);

}  // namespace quillon
