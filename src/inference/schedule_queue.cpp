/*
 * Keeps counts_ equal to how often each countable id occurs from head_ onwards, so contains needs
 * no scan; ids already removed stay in ids_.
 */
#include "inference/schedule_queue.h"

#include <utility>

namespace quillon {

ScheduleQueue::ScheduleQueue(IntVector ids, std::size_t idLimit)
    : ids_(std::move(ids)), counts_(idLimit, 0) {
  for (int id : ids_) {
    if (counted(id)) ++counts_[static_cast<std::size_t>(id)];
  }
}

void ScheduleQueue::popFront() {
  // On an empty queue front() throws before a count or head_ changes.
  const int id = front();
  if (counted(id)) --counts_[static_cast<std::size_t>(id)];
  ++head_;
}

void ScheduleQueue::push(int id) {
  ids_.push_back(id);
  if (counted(id)) ++counts_[static_cast<std::size_t>(id)];
}

bool ScheduleQueue::contains(int id) const {
  return counted(id) && counts_[static_cast<std::size_t>(id)] > 0;
}

}  // namespace quillon
