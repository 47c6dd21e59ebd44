#include <vector>

#include "graph/records.h"

namespace quillon {

namespace {

// Linear scan from the front, so the first of several entries with the same peer wins.
template <typename Message>
int firstWithPeer(const std::vector<Message>& list, int key) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].peerId == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int findMessage(const std::vector<msgAccLog>& list, int key) {
  return firstWithPeer(list, key);
}
int findMessage(const std::vector<msgB>& list, int key) {
  return firstWithPeer(list, key);
}
int findMessage(const std::vector<msgD>& list, int key) {
  return firstWithPeer(list, key);
}

}  // namespace quillon
