// The standalone host's interrupt: the next checkInterrupt() after this call throws
// InterruptedError once, as R's would after a Ctrl-C.
#pragma once

namespace quillon {

void raisePlainInterrupt();

}  // namespace quillon
