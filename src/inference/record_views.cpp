/*
 * Checks sizes and index ranges once, then hands out bare pointers that own nothing, so the viewed
 * vectors must outlive them and not be resized.
 */
#include "inference/record_views.h"

#include <stdexcept>

namespace quillon {

std::vector<const double*> rowsOf(const Matrix& m, std::size_t rows, std::size_t cols) {
  if (m.size() < rows) throw std::out_of_range("transition matrix with too few rows");
  std::vector<const double*> out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (m[i].size() < cols) throw std::out_of_range("transition matrix row too short");
    out[i] = m[i].data();
  }
  return out;
}

const double* valuesOf(const RealVector& v, std::size_t length) {
  if (v.size() < length) throw std::out_of_range("message or emission row too short");
  return v.data();
}

const int* permutationOf(const IntVector& perm, int c) {
  if (perm.size() < static_cast<std::size_t>(c)) {
    throw std::out_of_range("pair permutation too short");
  }
  // The kernels divide these entries by k to get a state: with k = 2, an entry of 4 would give
  // state 2, past a two-entry emission row.
  for (int i = 0; i < c; ++i) {
    if (perm[i] < 0 || perm[i] >= c) throw std::out_of_range("pair permutation outside the pairs");
  }
  return perm.data();
}

pairRows pairRowsOf(const IntMatrix& table, int c) {
  pairRows out;
  for (const IntVector& row : table) {
    for (int q : row) {
      // These entries index the kernel's per-column scratch arrays, which have c elements.
      if (q < 0 || q >= c) throw std::out_of_range("pair index outside the pairs");
    }
    out.rows.push_back(row.data());
    out.counts.push_back(static_cast<int>(row.size()));
  }
  return out;
}

}  // namespace quillon
