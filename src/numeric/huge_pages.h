// Transparent huge pages for large buffers that are about to be written for the first time.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quillon {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Offers huge pages for the whole 2 MB pages inside [data, data + bytes): a fresh buffer of
// millions of values is then faulted in 2 MB at a time instead of 4 KB at a time. Only a hint;
// where the system has no such pages it does nothing.
inline void offerHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t end = (start + bytes) & ~std::uintptr_t{kHugePage - 1};
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quillon
