// The .Call boundary: no C++ exception may leave an entry point, and R errors must not be raised
// while C++ objects are alive. guardedCall runs the body, copies any exception's message into a
// buffer, lets every C++ frame unwind, and only then raises the R error.
#pragma once

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <Rinternals.h>

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "numeric/numeric_error.h"

namespace quillon {

// An argument that fails validation at the boundary; its text is shown to the R user as is.
struct ArgumentError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Raises R's own interrupt (the condition that tryCatch(interrupt = ) and on.exit see), as if the
// user's Ctrl-C had reached R directly.
extern "C" void Rf_onintr(void);

template <typename Body>
SEXP guardedCall(Body&& body) {
  static char message[8192];
  message[0] = '\0';
  bool interrupt = false;
  try {
    return body();
  } catch (const NumericError& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
  } catch (const ArgumentError& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
  } catch (const InterruptedError&) {
    interrupt = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, sizeof message, "quillon: not enough memory for this computation");
  } catch (const std::out_of_range& e) {
    std::snprintf(message, sizeof message,
                  "quillon: internal index out of range (%s); the input is inconsistent", e.what());
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "quillon: %s", e.what());
  } catch (...) {
    std::snprintf(message, sizeof message, "quillon: unknown internal error");
  }
  if (interrupt) {
    Rf_onintr();
    return R_NilValue;  // reached only while R holds interrupts back
  }
  Rf_error("%s", message);
  return R_NilValue;  // not reached
}

}  // namespace quillon
