#include "allocation_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace quillon_bench {

namespace {

// The benchmarks run on one thread; plain counters are enough. malloc_usable_size reads the
// chunk header, a cache miss of its own on a large heap, so it runs only while counting.
bool counting = false;
std::size_t live = 0;
HeapCount current;

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    ++current.allocations;
    live += malloc_usable_size(p);
    if (live > current.peakBytes) current.peakBytes = live;
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (counting) live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

HeapCount startHeapCount() {
  counting = true;
  live = 0;
  current = HeapCount{};
  return current;
}

HeapCount stopHeapCount() {
  counting = false;
  return current;
}

}  // namespace quillon_bench

void* operator new(std::size_t size) {
  return quillon_bench::allocate(size);
}
void* operator new[](std::size_t size) {
  return quillon_bench::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return quillon_bench::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  quillon_bench::release(p);
}
void operator delete[](void* p) noexcept {
  quillon_bench::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  quillon_bench::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  quillon_bench::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  quillon_bench::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  quillon_bench::release(p);
}
