#include "learning/exact_em_stop_rule.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "learning/exact_em_mstep.h"
#include "numeric/console.h"

namespace quillon {

namespace {

void reportIteration(const emControl& control, int start, const emResult& r) {
  if (!control.verbose) return;
  char line[160];
  const std::size_t t = r.loglik.size();
  if (t < 2) {
    std::snprintf(line, sizeof line, "start %d, iteration %d: log-likelihood %.6f\n", start,
                  control.firstIteration + static_cast<int>(t) - 1, r.loglik.back());
  } else {
    const double change = std::fabs(r.loglik[t - 1] - r.loglik[t - 2]) / std::fabs(r.loglik[t - 2]);
    std::snprintf(line, sizeof line,
                  "start %d, iteration %d: log-likelihood %.6f, relative change %.3g\n", start,
                  control.firstIteration + static_cast<int>(t) - 1, r.loglik.back(), change);
  }
  consoleWrite(line);
}

}  // namespace

// After an E-step: the history, the stop rule, and the M-step when the start goes on.
void advance(const emControl& control, startState& s, int number) {
  const emData& data = *s.data;
  double total = 0.0;
  bool impossible = false;
  s.result.treeLoglik.resize(s.trees.size());
  for (std::size_t t = 0; t < s.trees.size(); ++t) {
    total += s.trees[t].loglik;
    s.result.treeLoglik[t] = s.trees[t].loglik;
    impossible = impossible || s.trees[t].impossible;
  }
  s.result.loglik.push_back(total);
  s.result.model = s.model;
  reportIteration(control, number, s.result);
  if (impossible || !std::isfinite(total)) {
    stopStart(s, "impossible",
              "the model gives some measurement zero likelihood in every state (iteration " +
                  std::to_string(s.result.iterations) + ")");
    return;
  }
  const std::size_t t = s.result.loglik.size();
  if (t > 1) {
    const double previous = s.result.loglik[t - 2];
    if (std::fabs(total - previous) <= control.tol * std::fabs(previous)) {
      s.result.converged = true;
      s.active = false;
      return;
    }
  }
  if (s.result.iterations >= control.maxIter) {
    s.active = false;
    return;
  }
  mStep(data, control, s, s.nodes);
  if (!s.active) return;
  int failed = 0, group = 0;
  if (!buildEmissionModels(data, s.model, s.emissions, failed, group)) {
    // The failed M-step's parameters are never scored; the result keeps the last scored ones.
    stopStart(s, "singular",
              "the covariance of " + stateText(failed) + groupText(group, s.model.size()) +
                  " is not positive definite at iteration " + std::to_string(s.result.iterations));
    s.result.iterations -= 1;
  }
}

}  // namespace quillon
