/*
 * Keeps the set rows as (position, values) pairs in one sorted vector, which writes and reads both
 * binary-search after the same range check.
 */
#include "graph/sparse_rows.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillon {

namespace {

// One static object, so that at() can return a reference for an unset row that outlives the call.
const RealVector& emptyRow() {
  static const RealVector empty;
  return empty;
}

}  // namespace

// A negative size becomes 0, and then every position is out of range.
SparseRows::SparseRows(int size) : size_(size < 0 ? 0 : size) {}

void SparseRows::set(int row, RealVector values) {
  if (row < 0 || row >= size_) {
    throw std::out_of_range("SparseRows::set: row " + std::to_string(row) + " outside 0.." +
                            std::to_string(size_ - 1));
  }
  auto pos = std::lower_bound(rows_.begin(), rows_.end(), row,
                              [](const auto& entry, int r) { return entry.first < r; });
  if (pos != rows_.end() && pos->first == row) {
    pos->second = std::move(values);
  } else {
    // pos is the first entry with a larger position, so inserting here keeps the order the
    // searches need: with rows 2 and 7 set, row 5 goes before 7. Later entries shift, so
    // references from at() may no longer hold.
    rows_.emplace(pos, row, std::move(values));
  }
}

const RealVector& SparseRows::at(int row) const {
  if (row < 0 || row >= size_) {
    throw std::out_of_range("SparseRows::at: row " + std::to_string(row) + " outside 0.." +
                            std::to_string(size_ - 1));
  }
  auto pos = std::lower_bound(rows_.begin(), rows_.end(), row,
                              [](const auto& entry, int r) { return entry.first < r; });
  return (pos != rows_.end() && pos->first == row) ? pos->second : emptyRow();
}

}  // namespace quillon
