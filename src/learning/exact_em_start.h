// One start of the interface's EM as it advances: its model, the sums of its trees for the next
// M-step, and its result so far.
#pragma once

#include <string>
#include <vector>

#include "learning/exact_em_types.h"
#include "learning/interface_emissions.h"

namespace quillon {

// What one tree contributes to one start's M-step.
struct treeSums {
  double loglik = 0.0;
  bool impossible = false;
  std::vector<double> root;      // k
  std::vector<double> seq;       // k x k
  std::vector<double> div;       // k x k^2
  std::vector<double> weight;    // k
  std::vector<double> emission;  // the measurement family's statistics, in its layout
};

struct startState {
  const emData* data = nullptr;
  double nodes = 0.0;  // in all trees of data
  emModel model;
  std::vector<char> zeroInit, zeroSeq, zeroDiv;  // structural zeros of the start
  emissionModel emissions;
  std::vector<treeSums> trees;
  emResult result;
  bool active = true;
};

// Ends the start with a status other than "ok".
void stopStart(startState& s, const char* status, const std::string& message);
// "state 3" for the 0-based state 2.
std::string stateText(int state);

}  // namespace quillon
