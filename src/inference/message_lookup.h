// Checked lookup of a stored message, log value or arg-max table by peer id, shared by both
// message-passing algorithms and the posteriors.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "graph/records.h"

namespace quillon {

// The first entry stored under peerId; a missing entry raises std::out_of_range.
template <typename Message>
const Message& storedMessage(const std::vector<Message>& list, int peerId) {
  const int position = findMessage(list, peerId);
  if (position < 0) {
    throw std::out_of_range("no stored message for peer " + std::to_string(peerId));
  }
  return list[position];
}

}  // namespace quillon
