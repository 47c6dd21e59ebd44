// Plain maximum-likelihood EM for the R interface: the exact M-step (weighted means, covariances
// about the new means, no offset, no damping), a relative stop rule with a configurable
// tolerance and iteration cap, every tree shape, several starts advanced together, each on its
// own data or all on the same. It runs the same flat E-step as the low-level training entry
// point; only the configuration differs.
#pragma once

#include <vector>

#include "learning/exact_em_types.h"

namespace quillon {

// Runs EM from every start, start i on data[i] (the pointers may all be the same); every data
// set has the same k and the same measurement family of the same size. A start holds one emModel
// per group, and every tree of its data a group among them (std::invalid_argument otherwise);
// control.shared says which blocks the groups share. The starts advance one
// iteration at a time together, the (start, tree) pairs of an iteration on threadCount()
// workers. A start's result is what it gets when fitted alone, whatever the other starts and the
// number of threads.
std::vector<emResult> fitStarts(const std::vector<const emData*>& data,
                                const std::vector<std::vector<emModel>>& starts,
                                const emControl& control);

}  // namespace quillon
