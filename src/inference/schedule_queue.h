// A work queue of ids for the message schedule: front removal and membership tests in constant
// time, so a pass over a tree with many leaves stays linear. Removing the front advances a
// position instead of shifting the remaining ids; membership keeps a count per id of how often
// it is queued (the front included).
#pragma once

#include <cstddef>
#include <vector>

#include "numeric/nested_types.h"

namespace quillon {

class ScheduleQueue {
 public:
  // idLimit bounds the ids whose membership is asked for; other queued ids are kept but not
  // counted (they fail at their first checked access when they reach the front).
  ScheduleQueue(IntVector ids, std::size_t idLimit);

  bool empty() const { return head_ == ids_.size(); }
  int front() const { return ids_.at(head_); }
  void popFront();
  void push(int id);
  bool contains(int id) const;

 private:
  bool counted(int id) const { return id >= 0 && static_cast<std::size_t>(id) < counts_.size(); }

  IntVector ids_;
  std::size_t head_ = 0;
  std::vector<int> counts_;
};

}  // namespace quillon
