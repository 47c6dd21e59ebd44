// One start of the interface's EM as it advances: its model, the sums of its trees for the next
// M-step, and its result so far.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "learning/exact_em_types.h"
#include "learning/interface_emissions.h"
#include "numeric/cache_lines.h"

namespace quillon {

// What one tree contributes to one start's M-step.
struct treeSums {
  double loglik = 0.0;
  bool impossible = false;
  lineVector<double> root;      // k
  lineVector<double> seq;       // k x k per slot of the tree's transition classes
  lineVector<double> div;       // k x k^2 per slot
  lineVector<double> weight;    // k
  lineVector<double> emission;  // the measurement family's statistics, in its layout
};

// Where a group's start has zeros: the M-step keeps them (the model's structure).
struct structuralZeros {
  std::vector<char> init, seq, div;
};

struct startState {
  const emData* data = nullptr;
  double nodes = 0.0;                    // in all trees of data
  std::vector<emModel> model;            // per group
  std::vector<structuralZeros> zeros;    // per group
  std::vector<emissionModel> emissions;  // per group, of model
  std::vector<treeSums> trees;
  emResult result;
  bool active = true;
};

// Ends the start with a status other than "ok".
void stopStart(startState& s, const char* status, const std::string& message);
// "state 3" for the 0-based state 2, and " of group 2" after it for the 0-based group 1 of a
// model of several groups.
std::string stateText(int state);
std::string groupText(int group, std::size_t groups);

}  // namespace quillon
