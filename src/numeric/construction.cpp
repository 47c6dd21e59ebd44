// Filled vectors and matrices and integer sequences.
#include "numeric/construction.h"

#include <cstddef>
#include <new>

namespace quillon {

namespace {

// std::vector reports a negative count (converted to a huge size) as std::length_error;
// the library promises an allocation failure instead.
std::size_t elementCount(int n) {
  if (n < 0) throw std::bad_alloc();
  return static_cast<std::size_t>(n);
}

}  // namespace

RealVector zeros(int n) {
  return RealVector(elementCount(n), 0.0);
}

IntVector zerosINT(int n) {
  return IntVector(elementCount(n), 0);
}

RealVector ones(int n) {
  return RealVector(elementCount(n), 1.0);
}

Matrix zeros(int rows, int cols) {
  const std::size_t r = elementCount(rows);
  return Matrix(r, RealVector(elementCount(cols), 0.0));
}

IntVector createSequence(int n, int first, int /*ignored*/) {
  IntVector s;
  for (int i = 0; i < n; ++i) s.push_back(first + i);
  return s;
}

IntVector createSequence(int n, int x) {
  return IntVector(elementCount(n), x);
}

RealVector createSequenceDouble(int n, double x) {
  return RealVector(elementCount(n), x);
}

Matrix initialise(int n) {
  return Matrix(elementCount(n));
}

}  // namespace quillon
