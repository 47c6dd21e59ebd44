// Nested standard vectors in which the library keeps all its numbers.
// A matrix is a vector of rows (outer index = row); a three-level array is a vector of matrices.
#pragma once

#include <vector>

namespace quillon {

using RealVector = std::vector<double>;
using IntVector = std::vector<int>;
using Matrix = std::vector<RealVector>;
using IntMatrix = std::vector<IntVector>;
using Array3 = std::vector<Matrix>;

// Result of max and min: the value and the 0-based position where it was found.
template <typename T>
struct valueIndex {
  T value;
  int index;
};

// Result of maxMatrix: one maximum per row or column, with the position where it was first reached.
struct MaxMatrix {
  RealVector maxValues;
  IntVector maxIndices;
};

}  // namespace quillon
