// The record-based messages hand nested vectors to the array kernels through these checked views:
// a size that does not fit raises std::out_of_range instead of reading past a vector.
#pragma once

#include <vector>

#include "numeric/nested_types.h"

namespace quillon {

// Row pointers of m after checking that it holds rows x cols values.
std::vector<const double*> rowsOf(const Matrix& m, std::size_t rows, std::size_t cols);
// The data of v after checking that it holds at least length values.
const double* valuesOf(const RealVector& v, std::size_t length);
// The data of a pair permutation of c pairs, every entry checked to be a pair index.
const int* permutationOf(const IntVector& perm, int c);

// The rows of a pair-marginal table, every entry checked to be one of c pair indices.
struct pairRows {
  std::vector<const int*> rows;
  std::vector<int> counts;
};
pairRows pairRowsOf(const IntMatrix& table, int c);

}  // namespace quillon
