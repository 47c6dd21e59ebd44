// Work spread over threads. Every pass hands each tree to one worker and keeps its results in the
// tree's own slot; the caller combines them in tree order afterwards, so no result depends on the
// number of threads. Workers only compute: they allocate nothing the caller did not size, and
// never reach the host (console, interrupts, errors).
#pragma once

#include <functional>

namespace quillon {

// The number of threads the passes may use; at least 1. Starts at 1.
int threadCount();
// Sets it (values below 1 count as 1) and returns the value now in effect.
int setThreadCount(int n);

// Runs body(item, worker) for every item in 0..count-1 on at most `workers` threads; worker is
// the index (below workers) of the thread running the item, for per-thread scratch space; worker
// 0 is the calling thread. Items go to threads as they become free. If items throw, the
// exception of the lowest item is rethrown once every thread has finished. Between items the
// calling thread polls for a user interrupt; once one is seen no further item starts, and
// InterruptedError is thrown after the threads have finished.
void parallelFor(int count, int workers, const std::function<void(int item, int worker)>& body);

// Interrupts during long passes. The host's interrupt check runs on the thread that entered the
// library only, at most every 0.1 s of wall time; other threads just read the flag it sets.
// beginInterruptWatch marks the calling thread as that thread and clears the flag (the entry
// points call it); pollInterrupt throws InterruptedError once an interrupt was seen, on any thread.
void beginInterruptWatch();
void pollInterrupt();

// Sweeps over large trees poll when (node & interruptPollMask(k)) == 0. A node costs about k * k
// operations (k^3 at a division), so with many states they poll more often: every 2^15 nodes for
// k = 2, every 64 for k = 40.
constexpr int interruptPollMask(int k) {
  int mask = (1 << 15) - 1;
  const long long work = static_cast<long long>(k) * k;
  while (mask > 0 && (mask + 1LL) * work > (1LL << 17)) mask >>= 1;
  return mask;
}

}  // namespace quillon
