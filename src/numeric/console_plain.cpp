// Standalone implementation of the console seam: plain standard output, no interrupts.
#include <cstdio>

#include "numeric/console.h"

namespace quillon {

void consoleWrite(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void checkInterrupt() {}

}  // namespace quillon
