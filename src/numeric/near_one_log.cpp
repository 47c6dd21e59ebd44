#include "numeric/near_one_log.h"

namespace quillon {

namespace {

std::array<double, 2 * kNearOneSteps + 1> nearOneLogs() {
  // Read through volatile so that the compiler cannot fold the logs with its own arithmetic.
  volatile double one = 1.0;
  std::array<double, 2 * kNearOneSteps + 1> table{};
  for (int j = -kNearOneSteps; j <= kNearOneSteps; ++j) {
    table[static_cast<std::size_t>(j + kNearOneSteps)] = std::log(one + j * 0x1p-53);
  }
  return table;
}

}  // namespace

const std::array<double, 2 * kNearOneSteps + 1> kNearOneLogs = nearOneLogs();

}  // namespace quillon
