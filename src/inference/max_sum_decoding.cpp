// The max-sum driver: both message passes on a private copy of the graph, then the decoding walk
// from every leaf towards the root.
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include "inference/max_sum.h"
#include "inference/message_lookup.h"
#include "inference/two_pass_schedule.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// The parent's best state given that node is in `state`, from the table the factor above node
// made for its message to node.
int parentStateOf(const factorNode& factorAbove, int node, int state) {
  const IntVector& table = storedMessage(factorAbove.argMaxDown, node).indices;
  if (table.empty()) {
    throw std::invalid_argument("maxSumAlgorithm: the arg-max table for node " +
                                std::to_string(node) +
                                " is empty; decoding needs at least two hidden states");
  }
  return table.at(state);
}

// The strain of the node's parent, or the node's own strain for the root.
int parentStrainOf(const factorGraph& graph, const variableNode& node) {
  if (node.parentVariables.empty()) return node.strainId;
  return graph.variableNodes.at(node.parentVariables[0]).strainId;
}

IntMatrix decodeFromLeaves(const factorGraph& graph, int nodeCount) {
  IntVector decoded = zerosINT(nodeCount + 1);
  IntMatrix rows;
  std::deque<int> leaves(graph.leafIds.begin(), graph.leafIds.end());
  while (!leaves.empty()) {
    const int leaf = leaves.front();
    decoded.at(leaf) = 1;
    const variableNode& leafNode = graph.variableNodes.at(leaf);
    const factorNode& above = graph.factorNodes.at(leafNode.parentFactors.at(0));
    int state = max(storedMessage(above.sentDown, leaf).values).index;
    const int parent = leafNode.parentVariables.at(0);
    rows.push_back({leaf, state + 1, leafNode.strainId, graph.variableNodes.at(parent).strainId});
    state = parentStateOf(above, leaf, state);

    // Climb until the root or a node that an earlier leaf's walk already decided.
    for (int h = parent; decoded.at(h) != 1;) {
      const variableNode& node = graph.variableNodes.at(h);
      rows.push_back({h, state + 1, node.strainId, parentStrainOf(graph, node)});
      decoded.at(h) = 1;
      if (node.parentVariables.empty()) break;
      state = parentStateOf(graph.factorNodes.at(node.parentFactors.at(0)), h, state);
      h = node.parentVariables[0];
    }
    leaves.pop_front();
  }
  return rows;
}

}  // namespace

IntMatrix maxSumAlgorithm(const factorGraph& graph, IntVector upQueue, IntVector downQueue,
                          const transitionMatrices& t, int nodeCount) {
  factorGraph work = graph;
  runTwoPassSchedule(work, std::move(upQueue), std::move(downQueue), sendMessageVToFMSHMT,
                     [&t](factorGraph& g, int f, int v) { sendMessageFToVMSHMT(g, f, v, t); });
  return decodeFromLeaves(work, nodeCount);
}

}  // namespace quillon
