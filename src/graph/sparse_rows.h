// A matrix of `size()` rows of which only a few are non-empty. It reads like a vector of rows:
// a row that was never set reads as empty, and a position outside 0..size()-1 raises
// std::out_of_range. Memory grows with the rows set, not with size().
#pragma once

#include <utility>
#include <vector>

#include "numeric/nested_types.h"

namespace quillon {

class SparseRows {
 public:
  SparseRows() = default;
  explicit SparseRows(int size);

  int size() const { return size_; }
  // Stores a row; rows are kept sorted by position, and setting a position twice replaces it.
  void set(int row, RealVector values);
  // Checked read.
  const RealVector& at(int row) const;
  const RealVector& operator[](int row) const { return at(row); }

 private:
  int size_ = 0;
  std::vector<std::pair<int, RealVector>> rows_;
};

}  // namespace quillon
