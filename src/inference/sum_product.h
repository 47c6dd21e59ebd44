// Sum-product message passing over the factor graph of one tree.
//
// Messages are normalised to sum 1 when made (multiplication by the reciprocal of the sum s);
// each keeps ln s, and an upward message also the log values of every message it came from, so
// values * exp(logValue) is the unnormalised upward message.
#pragma once

#include "graph/records.h"

namespace quillon {

// Variable v sends one message to factor f (down when v < f, up otherwise).
void sendMessageVToFHMT(factorGraph& graph, int f, int v);
// Factor f sends one message to variable v (up when v < f, down otherwise).
void sendMessageFToVHMT(factorGraph& graph, int f, int v, const transitionMatrices& t);
// Upward pass from upQueue (the leaves), then downward pass from downQueue ({1}); returns a copy
// of graph holding every message sent.
factorGraph sumProductAlgorithm(const factorGraph& graph, IntVector upQueue, IntVector downQueue,
                                const transitionMatrices& t);
// Natural log-likelihood of the tree after a full sum-product run:
// ln(sum_s sentUp(F2 -> 1)[s] * sentDown(F1 -> 1)[s]) + logValue(F1 sentDown[0]) + logValue(F2 sentUp[0]).
double treeLogLikelihood(const factorGraph& graph);

}  // namespace quillon
