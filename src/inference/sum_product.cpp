/*
 * Drives both message passes over one tree and then reads its log-likelihood from the finished
 * graph. treeLogLikelihood looks up sentDown of factor 1 and sentUp of factor 2 with at(), so it
 * throws unless both messages were sent.
 */
#include "inference/sum_product.h"

#include <cmath>
#include <utility>

#include "inference/two_pass_schedule.h"
#include "numeric/vector_helpers.h"

namespace quillon {

factorGraph sumProductAlgorithm(factorGraph graph, IntVector upQueue, IntVector downQueue,
                                const transitionMatrices& t) {
  runTwoPassSchedule(graph, std::move(upQueue), std::move(downQueue), sendMessageVToFHMT,
                     [&t](factorGraph& g, int f, int v) { sendMessageFToVHMT(g, f, v, t); });
  return graph;
}

double treeLogLikelihood(const factorGraph& graph) {
  const factorNode& initial = graph.factorNodes.at(1);
  const factorNode& belowRoot = graph.factorNodes.at(2);
  return std::log(sum(multEl(initial.sentDown.at(0).values, belowRoot.sentUp.at(0).values))) +
         initial.sentDownLog.at(0).logValue + belowRoot.sentUpLog.at(0).logValue;
}

}  // namespace quillon
