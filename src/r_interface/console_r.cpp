// R side of the console seam.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "numeric/console.h"
#include "numeric/numeric_error.h"

namespace quillon {

void consoleWrite(const std::string& text) {
  Rprintf("%s", text.c_str());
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
