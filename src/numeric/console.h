// The one seam between the core and its host. The package build implements it on R's console
// (r_interface/console_r.cpp); the standalone build writes to standard output (console_plain.cpp).
#pragma once

#include <string>

namespace quillon {

// Writes text to the host's console as it stands (no format directives are interpreted).
void consoleWrite(const std::string& text);

// Throws InterruptedError when the user has asked the host to stop the computation.
// Call it only between units of work (once per EM iteration), never in a hot loop.
void checkInterrupt();

}  // namespace quillon
