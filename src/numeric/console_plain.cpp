// Standalone implementation of the console seam: plain standard output, and interrupts that only
// raisePlainInterrupt() makes (the native tests' stand-in for a Ctrl-C).
#include "numeric/console_plain.h"

#include <atomic>
#include <cstdio>

#include "numeric/console.h"
#include "numeric/numeric_error.h"

namespace quillon {

namespace {

std::atomic<bool> pendingInterrupt{false};

}  // namespace

void consoleWrite(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void checkInterrupt() {
  if (pendingInterrupt.exchange(false)) throw InterruptedError("interrupted by the user");
}

void raisePlainInterrupt() {
  pendingInterrupt.store(true);
}

}  // namespace quillon
