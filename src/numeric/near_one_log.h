// The natural log of the sum of a normalised message, which is 1 or a few units in the last place
// off: those come from a table that std::log filled at load time (so they are its own values to
// the bit), the rest from std::log. A sweep takes such a log at every node.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace quillon {

// The table holds ln(1 + j 2^-53) for |j| <= kNearOneSteps.
constexpr int kNearOneSteps = 8;
extern const std::array<double, 2 * kNearOneSteps + 1> kNearOneLogs;

inline double logNearOne(double x) {
  // Exact near 1, where x - 1 is, and an integer there: the spacing of doubles is 2^-53 below 1
  // and 2^-52 above.
  const double steps = (x - 1.0) * 0x1p53;
  if (steps >= -kNearOneSteps && steps <= kNearOneSteps) {
    return kNearOneLogs[static_cast<std::size_t>(static_cast<int>(steps) + kNearOneSteps)];
  }
  return std::log(x);
}

}  // namespace quillon
