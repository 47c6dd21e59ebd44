// R side of the console seam.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "numeric/console.h"
#include "numeric/numeric_error.h"
#include "r_interface/r_api.h"

namespace quillon {

// Rprintf checks for a user interrupt every hundred calls and can raise errors from the sink's
// connection, so it runs under rApi: a jump comes back as RJumpPending, the C++ frames unwind, and
// the entry point resumes the jump.
void consoleWrite(const std::string& text) {
  const char* chars = text.c_str();
  rApi([chars] {
    Rprintf("%s", chars);
    return R_NilValue;
  });
}

namespace {
void checkInterruptOnTop(void*) {
  R_CheckUserInterrupt();
}
}  // namespace

// R_CheckUserInterrupt would longjmp over C++ frames; run it at top level and report the
// interrupt as an exception instead, so every destructor runs before R sees it.
void checkInterrupt() {
  if (!R_ToplevelExec(checkInterruptOnTop, nullptr))
    throw InterruptedError("interrupted by the user");
}

}  // namespace quillon
