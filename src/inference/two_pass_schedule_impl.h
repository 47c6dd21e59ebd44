// Body of runTwoPassSchedule (a template, so it lives in a header).
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "inference/schedule_queue.h"

namespace quillon {

namespace schedule_detail {

// Which way the walk sends next: "v-->f" from the current variable to a factor, "f-->v" from the
// current factor to a variable.
enum class Walk { variableToFactor, factorToVariable };

inline std::size_t idLimit(const factorGraph& graph) {
  return std::max(graph.factorNodes.size(), graph.variableNodes.size());
}

inline const factorNode& factorAt(const factorGraph& graph, int id) {
  return graph.factorNodes.at(static_cast<std::size_t>(id));
}

inline const variableNode& variableAt(const factorGraph& graph, int id) {
  return graph.variableNodes.at(static_cast<std::size_t>(id));
}

// A factor may send up once it has heard from all neighbours but its parent-side variable.
inline bool readyToSendUp(const factorNode& factor) {
  return factor.receivedCount >= factor.numNeighborVariables - 1;
}

}  // namespace schedule_detail

template <typename VariableToFactor, typename FactorToVariable>
void runTwoPassSchedule(factorGraph& graph, IntVector upQueue, IntVector downQueue,
                        VariableToFactor sendVToF, FactorToVariable sendFToV) {
  using schedule_detail::factorAt;
  using schedule_detail::variableAt;
  using schedule_detail::Walk;

  ScheduleQueue up(std::move(upQueue), schedule_detail::idLimit(graph));
  while (!up.empty()) {
    int cur = up.front();
    Walk walk = Walk::variableToFactor;
    // An id whose variable has a child factor stands for that factor: it is a waiting factor that
    // is dropped once ready (the chain of its last child already went on through it).
    if (!variableAt(graph, cur).childFactors.empty()) {
      walk = Walk::factorToVariable;
      if (schedule_detail::readyToSendUp(factorAt(graph, cur))) {
        up.popFront();
        continue;
      }
    }
    while (true) {
      if (walk == Walk::factorToVariable) {
        const factorNode& factor = factorAt(graph, cur);
        if (factor.parentVariables.empty() || !schedule_detail::readyToSendUp(factor)) {
          if (!up.contains(cur)) up.push(cur);
          up.popFront();
          break;
        }
        const int parent = factor.parentVariables[0];
        sendFToV(graph, cur, parent);
        cur = parent;
        walk = Walk::variableToFactor;
      } else {
        const variableNode& variable = variableAt(graph, cur);
        if (variable.neighborFactors.empty()) {
          if (!up.contains(cur)) up.push(cur);
          up.popFront();
          break;
        }
        const int above =
            *std::min_element(variable.neighborFactors.begin(), variable.neighborFactors.end());
        sendVToF(graph, above, cur);
        cur = above;
        walk = Walk::factorToVariable;
      }
    }
  }

  ScheduleQueue down(std::move(downQueue), schedule_detail::idLimit(graph));
  while (!down.empty()) {
    int cur = down.front();
    Walk walk = Walk::factorToVariable;
    while (true) {
      if (walk == Walk::factorToVariable) {
        const IntVector& kids = factorAt(graph, cur).childVariables;
        if (kids.empty()) {
          down.popFront();
          break;
        }
        int target = kids[0];
        if (kids.size() > 1) {
          // A division sends to its larger-id child when first reached and queues itself; it
          // sends to the smaller-id child when it heads its own chain.
          if (down.contains(cur)) {
            target = *std::min_element(kids.begin(), kids.end());
          } else {
            down.push(cur);
            target = *std::max_element(kids.begin(), kids.end());
          }
        }
        sendFToV(graph, cur, target);
        cur = target;
        walk = Walk::variableToFactor;
      } else {
        const IntVector& below = variableAt(graph, cur).childFactors;
        if (below.empty()) {
          down.popFront();
          break;
        }
        const int next = *std::max_element(below.begin(), below.end());
        sendVToF(graph, next, cur);
        cur = next;
        walk = Walk::factorToVariable;
      }
    }
  }
}

}  // namespace quillon
