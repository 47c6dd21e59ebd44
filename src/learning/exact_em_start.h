// One start of the interface's EM as it advances: its model, the sums of its trees for the next
// M-step, and its result so far.
#pragma once

#include <string>
#include <vector>

#include "learning/exact_em_types.h"
#include "learning/interface_emissions.h"

namespace quillon {

// What one tree contributes to one start's M-step; for the Gaussian sums, x is taken about the
// start's current means m0, so that the scatter about the new means stays accurate however far
// the data lie from 0.
struct treeSums {
  double loglik = 0.0;
  bool impossible = false;
  std::vector<double> root;            // k
  std::vector<double> seq;             // k x k
  std::vector<double> div;             // k x k^2
  std::vector<double> weight;          // k
  std::vector<double> first;           // k x d: sum g (x - m0)
  std::vector<double> second;          // k x d x d: sum g (x - m0)(x - m0)^T
  std::vector<double> counts;          // k x m: sum g [x = symbol]
  std::vector<double> observedWeight;  // k, discrete: sum g over the nodes with a symbol
  std::vector<double> patternWeight;   // k x patterns, Gaussian: sum g per pattern of components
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
