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
  bool fromThisCall;  // handed back since the last call ended
};

// Never destroyed: buffers may be handed back by objects destroyed at process exit.
struct bufferStore {
  std::mutex lock;
  std::multimap<std::size_t, keptBuffer> kept;  // by capacity
  std::size_t bytes = 0;
  bool requested = false;  // takeBuffer was called since the last call ended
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
      s.kept.erase(fit);
      return p;
    }
    // A new buffer first frees as many bytes of those kept from earlier calls, largest first, so
    // that a call unlike the one before holds little more than its own buffers.
    std::size_t freed = 0;
    for (auto it = s.kept.end(); freed < bytes && it != s.kept.begin();) {
      --it;
      if (it->second.fromThisCall) continue;
      std::free(it->second.data);
      freed += it->first;
      s.bytes -= it->first;
      it = s.kept.erase(it);
    }
  }
  void* p = newBuffer(bytes);
  capacity = bytes;
  return p;
}

void giveBackBuffer(void* buffer, std::size_t capacity) {
  bufferStore& s = store();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (kKeepsBuffers && s.bytes + capacity <= kKeptBytes) {
      s.kept.emplace(capacity, keptBuffer{buffer, true});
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
    if (succeeded && it->second.fromThisCall) {
      it->second.fromThisCall = false;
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
