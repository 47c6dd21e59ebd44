// Shared helpers of the native test suite.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "numeric/parallel.h"

namespace quillon_test {

// Relative tolerance for comparisons against independent computations.
constexpr double kRelTol = 1e-10;

// Relative to the larger magnitude, so small probabilities are held to the same number of
// significant digits as large ones.
inline bool nearRel(double a, double b, double tol = kRelTol) {
  return a == b || std::fabs(a - b) <= tol * std::fmax(std::fabs(a), std::fabs(b));
}

// Random tests take their seed from QUILLON_SEED (default 12345) and print it so a failure
// can be replayed.
inline std::mt19937_64 seededEngine(const char* testName) {
  unsigned long seed = 12345;
  if (const char* s = std::getenv("QUILLON_SEED")) seed = std::strtoul(s, nullptr, 10);
  std::printf("[%s] QUILLON_SEED=%lu\n", testName, seed);
  return std::mt19937_64(seed);
}

// Sets the thread count for one scope.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int n) : previous_(quillon::threadCount()) {
    quillon::setThreadCount(n);
  }
  ~ThreadCountScope() { quillon::setThreadCount(previous_); }

 private:
  int previous_;
};

}  // namespace quillon_test
