#include "numeric/recycled_buffers.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "numeric/huge_pages.h"

namespace quillon {

namespace {

struct keptBuffer {
  void* data;
  int calls;  // calls asking for buffers that ended since it was handed back
};

// Never destroyed: buffers may be handed back by objects destroyed at process exit.
struct bufferStore {
  std::mutex lock;
  std::multimap<std::size_t, keptBuffer> kept;  // by capacity
  std::size_t bytes = 0;                        // of the kept buffers
  std::size_t inUse = 0;                        // of the buffers taken and not handed back
  bool requested = false;                       // takeBuffer was called since the last call ended
};

bufferStore& store() {
  static bufferStore* s = new bufferStore;
  return *s;
}

void* newBuffer(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= kHugePage) {
    if (posix_memalign(&p, kHugePage, bytes) != 0) throw std::bad_alloc();
    offerHugePages(p, bytes);
  } else {
    p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* takeBuffer(std::size_t bytes, std::size_t& capacity) {
  bufferStore& s = store();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.requested = true;
    const auto fit = s.kept.lower_bound(bytes);
    if (fit != s.kept.end() && fit->first - bytes <= bytes / 2) {
      void* p = fit->second.data;
      capacity = fit->first;
      s.bytes -= fit->first;
      s.inUse += fit->first;
      s.kept.erase(fit);
      return p;
    }
    // Once the kept buffers and those in use pass kKeptBytes, a new buffer first frees as many
    // bytes of those kept from earlier calls, the longest unused first and of those the largest:
    // a large call unlike the ones before then holds little more than its own buffers.
    std::size_t freed = 0;
    while (freed < bytes && s.bytes + s.inUse + bytes > kKeptBytes) {
      auto oldest = s.kept.end();
      for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
        if (it->second.calls > 0 &&
            (oldest == s.kept.end() || it->second.calls >= oldest->second.calls)) {
          oldest = it;
        }
      }
      if (oldest == s.kept.end()) break;
      std::free(oldest->second.data);
      freed += oldest->first;
      s.bytes -= oldest->first;
      s.kept.erase(oldest);
    }
  }
  void* p = newBuffer(bytes);
  capacity = bytes;
  std::lock_guard<std::mutex> hold(s.lock);
  s.inUse += bytes;
  return p;
}

void giveBackBuffer(void* buffer, std::size_t capacity) {
  bufferStore& s = store();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.inUse -= capacity;
    if (kKeepsBuffers && s.bytes + capacity <= kKeptBytes) {
      s.kept.emplace(capacity, keptBuffer{buffer, 0});
      s.bytes += capacity;
      return;
    }
  }
  std::free(buffer);
}

void endOfCallBuffers(bool succeeded) {
  bufferStore& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  if (succeeded && !s.requested) return;
  s.requested = false;
  for (auto it = s.kept.begin(); it != s.kept.end();) {
    if (succeeded && ++it->second.calls <= kKeptCalls) {
      ++it;
    } else {
      std::free(it->second.data);
      s.bytes -= it->first;
      it = s.kept.erase(it);
    }
  }
}

std::size_t keptBufferBytes() {
  bufferStore& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bytes;
}

}  // namespace quillon
