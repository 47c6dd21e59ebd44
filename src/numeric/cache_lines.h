// Small buffers that workers write at every node (a pair posterior, a node's log-likelihoods, the
// running sums of a tree) get cache lines of their own: allocated one after another for several
// workers, they would otherwise share lines, and every write would take the line from the other
// core.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace quillon {

constexpr std::size_t kCacheLine = 64;

template <typename T>
struct cacheLineAllocator {
  using value_type = T;
  cacheLineAllocator() = default;
  template <typename U>
  cacheLineAllocator(const cacheLineAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T) - kCacheLine) throw std::bad_alloc();
    const std::size_t bytes = (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine;
    void* p = std::aligned_alloc(kCacheLine, bytes == 0 ? kCacheLine : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
};

template <typename T, typename U>
bool operator==(const cacheLineAllocator<T>&, const cacheLineAllocator<U>&) {
  return true;
}
template <typename T, typename U>
bool operator!=(const cacheLineAllocator<T>&, const cacheLineAllocator<U>&) {
  return false;
}

template <typename T>
using lineVector = std::vector<T, cacheLineAllocator<T>>;

}  // namespace quillon
