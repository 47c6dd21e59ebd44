// Gathering by position, columns, transposition, replication and products of nested matrices.
#include "numeric/selection.h"

#include <cstddef>

namespace quillon {

namespace {

// Values are appended in the order of idx, so an index may repeat and elements may be left out: v
// = {5, 7, 9} with idx = {2, 0, 2} gives {9, 5, 9}. A negative index converts to a huge unsigned
// position, which at() refuses with std::out_of_range.
template <typename T>
std::vector<T> gather(const std::vector<T>& v, const IntVector& idx) {
  std::vector<T> r;
  r.reserve(idx.size());
  for (int k : idx) r.push_back(v.at(k));
  return r;
}

// When a short row is skipped, later values move up, so a position in the result equals the row
// number only if every row is long enough.
template <typename T>
std::vector<T> column(const std::vector<std::vector<T>>& m, int c) {
  std::vector<T> r;
  for (const std::vector<T>& row : m) {
    // A negative column counts as present in every row, so the checked read rejects it.
    if (static_cast<long long>(row.size()) > c) r.push_back(row.at(c));
  }
  return r;
}

}  // namespace

RealVector arrangeItems(const RealVector& v, const IntVector& idx) {
  return gather(v, idx);
}

RealVector getValuesIndex(const RealVector& v, const IntVector& idx) {
  return gather(v, idx);
}

IntVector arrangeItems(const IntVector& v, const IntVector& idx) {
  return gather(v, idx);
}

Matrix arrangeItems(const Matrix& a, const IntVector& idx) {
  Matrix r;
  r.reserve(a.size());
  for (const RealVector& row : a) r.push_back(gather(row, idx));
  return r;
}

RealVector getColumn(const Matrix& a, int c) {
  return column(a, c);
}

IntVector getColumn(const IntMatrix& m, int c) {
  return column(m, c);
}

Matrix replaceColumn(const Matrix& a, const RealVector& v, int c) {
  Matrix r = a;
  // Works on the copy, so a throw leaves the caller's matrix as it was. v needs at least one value
  // per row; further values are ignored.
  for (std::size_t i = 0; i < r.size(); ++i) r[i].at(c) = v.at(i);
  return r;
}

Matrix transpose(const RealVector& v) {
  Matrix r;
  r.reserve(v.size());
  for (double e : v) r.push_back(RealVector{e});
  return r;
}

Matrix transpose(const Matrix& a) {
  // The first row fixes the width: a shorter later row throws in at(j), and the extra elements of
  // a longer one are left out.
  const std::size_t width = a.at(0).size();
  Matrix r(width, RealVector(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < width; ++j) r[j][i] = a[i].at(j);
  return r;
}

Matrix repmat(const RealVector& v, int n, int c) {
  // Without this test a negative n would convert to an enormous size.
  const std::size_t copies = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (c == 1) return Matrix(copies, v);
  Matrix r;
  r.reserve(v.size());
  for (double e : v) r.push_back(RealVector(copies, e));
  return r;
}

RealVector repmat(double x, int n, int c) {
  if (c != 1 || n <= 0) return RealVector();
  return RealVector(static_cast<std::size_t>(n), x);
}

Matrix matrixMultiplication(const Matrix& a, const Matrix& b) {
  // Both factors need at least one row, or at(0) throws.
  const std::size_t inner = a.at(0).size();
  const std::size_t cols = b.at(0).size();
  Matrix r(a.size(), RealVector(cols, 0.0));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < inner; ++k) s += a[i].at(k) * b.at(k).at(j);
      r[i][j] = s;
    }
  }
  return r;
}

Matrix matrixMultiplication(const RealVector& v, const RealVector& w) {
  Matrix r(v.size(), RealVector(w.size()));
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = 0; j < w.size(); ++j) r[i][j] = v[i] * w[j];
  return r;
}

RealVector matrixToVector(const Matrix& a) {
  RealVector r;
  // Guards the read of a[0] below.
  if (a.empty()) return r;
  const std::size_t width = a[0].size();
  r.reserve(a.size() * width);
  for (const RealVector& row : a)
    for (std::size_t j = 0; j < width; ++j) r.push_back(row.at(j));
  return r;
}

RealVector arrayToVector(const double* p) {
  return RealVector{p[0]};
}

IntVector arrayToVector(const int* p) {
  // The pointer carries no length, so the caller must supply at least two ints.
  return IntVector{p[0], p[1]};
}

}  // namespace quillon
