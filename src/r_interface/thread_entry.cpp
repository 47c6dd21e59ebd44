// The thread count every entry point uses, set and read from R (hmt_threads).
#include <thread>

#include "numeric/parallel.h"
#include "r_interface/entry_points.h"
#include "r_interface/r_api.h"

namespace quillon {

namespace {

SEXP scalarInteger(int value) {
  return rApi([value] { return Rf_ScalarInteger(value); });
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
      quillon::setThreadCount(INTEGER_ELT(n, 0));
    }
    return quillon::scalarInteger(quillon::threadCount());
  });
}

extern "C" SEXP quillon_cores() {
  return quillon::entryCall([]() -> SEXP {
    const unsigned cores = std::thread::hardware_concurrency();
    return quillon::scalarInteger(cores == 0 ? 1 : static_cast<int>(cores));
  });
}
