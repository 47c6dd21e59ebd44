// Body of runTwoPassSchedule (a template, so it lives in a header).
#pragma once

namespace quillon {

template <typename VariableToFactor, typename FactorToVariable>
void runTwoPassSchedule(factorGraph& graph, IntVector upQueue, IntVector downQueue,
                        VariableToFactor sendVToF, FactorToVariable sendFToV) {
  // Written by the sum-product work; see the header for the schedule.
  (void)graph; (void)upQueue; (void)downQueue; (void)sendVToF; (void)sendFToV;
}

}  // namespace quillon
