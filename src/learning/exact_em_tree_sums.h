// What one tree contributes to one start's M-step: its E-step under the start's model, summed.
#pragma once

#include <vector>

#include "inference/flat_model.h"
#include "learning/exact_em_start.h"
#include "learning/interface_emissions.h"

namespace quillon {

// Empties t, sized for data.
void resetSums(treeSums& t, const emData& data);

// One tree of the start's data: its E-step under its group's parameters of the start (flats holds
// every group's flat model), summed for the M-step into out.
void scoreTree(const startState& s, const std::vector<flatModel>& flats, const pairStates& pairs,
               int tree, interfaceScratch& w, treeSums& out);

}  // namespace quillon
