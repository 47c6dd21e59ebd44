// The schedule of the two message passes over one tree, shared by sum-product and max-sum.
//
// Upward pass: every leaf starts a chain that climbs towards the initial factor while the
// factors on the way have heard from all their other neighbours; a waiting factor is queued once.
// Downward pass: chains start at the initial factor and descend, taking the larger-id child at a
// division first and queueing the division factor, which later sends to its smaller-id child.
#pragma once

#include "graph/records.h"

namespace quillon {

// sendVToF(graph, f, v) and sendFToV(graph, f, v) compute and store one message each.
template <typename VariableToFactor, typename FactorToVariable>
void runTwoPassSchedule(factorGraph& graph, IntVector upQueue, IntVector downQueue,
                        VariableToFactor sendVToF, FactorToVariable sendFToV);

}  // namespace quillon

#include "inference/two_pass_schedule_impl.h"
