// Fatal numeric failures. They travel as C++ exceptions carrying the exact text the user sees;
// the R boundary turns them into R errors once every C++ frame has been unwound.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

struct NumericError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raised by checkInterrupt when the user interrupts a long computation.
struct InterruptedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void numericError(const std::string& text) {
  throw NumericError(text);
}

}  // namespace quillon
