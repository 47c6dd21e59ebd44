// Heap accounting for the benchmarks. The benchmark executable replaces the global operator new
// and delete with versions that, while a count runs, keep the number of allocations, the bytes
// allocated since the count started (as the allocator reports their usable size) and the highest
// value those bytes reached. The peak of a piece of work is that highest value over a count
// around it: exact, repeatable and independent of what the process allocated and freed before
// (which resident-set figures are not). The work must free, inside the count, only what it
// allocated inside it. Outside a count the replacements only forward to malloc and free, so timed
// runs pay nothing for the accounting.
#pragma once

#include <cstddef>

namespace quillon_bench {

struct HeapCount {
  std::size_t allocations = 0;
  std::size_t peakBytes = 0;
};

// Starts a count; the returned value is the empty count.
HeapCount startHeapCount();
// Ends the count and returns what it saw.
HeapCount stopHeapCount();

}  // namespace quillon_bench
