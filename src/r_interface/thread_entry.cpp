// The thread count every entry point uses, set and read from R (hmt_threads).
#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "numeric/parallel.h"
#include "r_interface/entry_points.h"
#include "r_interface/r_api.h"

namespace quillon {

namespace {

SEXP scalarInteger(int value) {
  return rApi([value] { return Rf_ScalarInteger(value); });
}

// The cores this process may run on: its CPU affinity (taskset, cgroup cpusets) where the system
// tells it, else every hardware thread.
int availableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

}  // namespace quillon

extern "C" SEXP quillon_threads(SEXP n) {
  return quillon::entryCall([n]() -> SEXP {
    if (n != R_NilValue) {
      if (TYPEOF(n) != INTSXP || XLENGTH(n) != 1 || INTEGER_ELT(n, 0) == NA_INTEGER ||
          INTEGER_ELT(n, 0) < 1) {
        throw quillon::ArgumentError(
            "the thread count must be a single whole number of at least 1");
      }
      // More threads than cores only adds threads that stay in the process; hmt_threads() warns.
      quillon::setThreadCount(std::min(INTEGER_ELT(n, 0), quillon::availableCores()));
    }
    return quillon::scalarInteger(quillon::threadCount());
  });
}

extern "C" SEXP quillon_cores() {
  return quillon::entryCall(
      []() -> SEXP { return quillon::scalarInteger(quillon::availableCores()); });
}
