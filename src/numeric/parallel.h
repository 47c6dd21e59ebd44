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
// the index (below workers) of the thread running the item, for per-thread scratch space. Items
// go to threads as they become free. If items throw, the exception of the lowest item is
// rethrown once every thread has finished.
void parallelFor(int count, int workers, const std::function<void(int item, int worker)>& body);

}  // namespace quillon
