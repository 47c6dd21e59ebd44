// Max-sum message passing in base-2 logarithms, and the decoding walk.
#pragma once

#include "graph/records.h"

namespace quillon {

void sendMessageVToFMSHMT(factorGraph& graph, int f, int v);
void sendMessageFToVMSHMT(factorGraph& graph, int f, int v, const transitionMatrices& t);
// Returns one row {node id, state counted from 1, strain id, parent's strain id} per node, in the
// order of the decoding walk. The caller's graph is not changed.
IntMatrix maxSumAlgorithm(const factorGraph& graph, IntVector upQueue, IntVector downQueue,
                          const transitionMatrices& t, int nodeCount);

}  // namespace quillon
