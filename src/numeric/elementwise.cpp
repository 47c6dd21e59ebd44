// Element-wise arithmetic over nested vectors.
#include "numeric/elementwise.h"

#include <cmath>
#include <cstddef>
#include <functional>

namespace quillon {

namespace {

// The first operand's length drives the loop; the second is read with checked access, so a
// shorter one raises std::out_of_range and surplus elements are ignored.
template <typename Op>
RealVector combineRow(const RealVector& v, const RealVector& w, Op op) {
  RealVector r = v;
  for (std::size_t j = 0; j < r.size(); ++j) r[j] = op(r[j], w.at(j));
  return r;
}

// Operands whose outer lengths differ leave the first one as it is.
template <typename Op>
RealVector combine(const RealVector& v, const RealVector& w, Op op) {
  if (v.size() != w.size()) return v;
  return combineRow(v, w, op);
}

template <typename Op>
Matrix combine(const Matrix& a, const Matrix& b, Op op) {
  if (a.size() != b.size()) return a;
  Matrix r;
  r.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r.push_back(combineRow(a[i], b[i], op));
  return r;
}

template <typename Op>
Array3 combine(const Array3& x, const Array3& y, Op op) {
  if (x.size() != y.size()) return x;
  Array3 r(x.size());
  for (std::size_t p = 0; p < x.size(); ++p) {
    for (std::size_t i = 0; i < x[p].size(); ++i)
      r[p].push_back(combineRow(x[p][i], y[p].at(i), op));
  }
  return r;
}

template <typename T, typename Op>
std::vector<T> mapEach(std::vector<T> v, Op op) {
  for (T& e : v) e = op(e);
  return v;
}

template <typename Op>
Array3 mapEach(Array3 x, Op op) {
  for (Matrix& slice : x)
    for (RealVector& row : slice)
      for (double& e : row) e = op(e);
  return x;
}

// Width of a matrix: the length of row 0. Throws std::out_of_range for a matrix without rows.
std::size_t firstRowWidth(const Matrix& a) {
  return a.at(0).size();
}

}  // namespace

RealVector multEl(const RealVector& v, const RealVector& w) {
  return combine(v, w, std::multiplies<double>());
}

RealVector addEl(const RealVector& v, const RealVector& w) {
  return combine(v, w, std::plus<double>());
}

RealVector multEl(const RealVector& v, double x) {
  return mapEach(v, [x](double e) { return e * x; });
}

RealVector divEl(const RealVector& v, double x) {
  return mapEach(v, [x](double e) { return e / x; });
}

IntVector add(const IntVector& v, int a) {
  return mapEach(v, [a](int e) { return e + a; });
}

IntVector subEl(const IntVector& v, int a) {
  return mapEach(v, [a](int e) { return e - a; });
}

IntMatrix subEl(const IntMatrix& m, int a) {
  IntMatrix r;
  r.reserve(m.size());
  for (const IntVector& row : m) r.push_back(subEl(row, a));
  return r;
}

RealVector log2M(const RealVector& v) {
  return mapEach(v, [](double e) { return std::log2(e); });
}

Matrix log2M(const Matrix& a) {
  if (a.empty()) return a;
  const std::size_t width = firstRowWidth(a);
  Matrix r = a;
  for (RealVector& row : r)
    for (std::size_t j = 0; j < width; ++j) row.at(j) = std::log2(row.at(j));
  return r;
}

RealVector logicalMatrix(const RealVector& v, double x) {
  return mapEach(v, [x](double e) { return e == x ? 1.0 : 0.0; });
}

Matrix logicalMatrix(const Matrix& a, double x) {
  const std::size_t width = firstRowWidth(a);
  Matrix r(a.size(), RealVector(width, 0.0));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < width; ++j) r[i][j] = a[i].at(j) == x ? 1.0 : 0.0;
  return r;
}

Matrix multEl(const Matrix& a, const Matrix& b) {
  return combine(a, b, std::multiplies<double>());
}

Matrix addEl(const Matrix& a, const Matrix& b) {
  return combine(a, b, std::plus<double>());
}

Matrix subEl(const Matrix& a, const Matrix& b) {
  return combine(a, b, std::minus<double>());
}

Matrix divEl(const Matrix& a, const Matrix& b) {
  return combine(a, b, std::divides<double>());
}

Matrix divEl(const Matrix& a, double x) {
  Matrix r;
  r.reserve(a.size());
  for (const RealVector& row : a) r.push_back(divEl(row, x));
  return r;
}

Array3 multEl(const Array3& x, double s) {
  return mapEach(x, [s](double e) { return e * s; });
}

Array3 addEl(const Array3& x, double s) {
  return mapEach(x, [s](double e) { return e + s; });
}

// Unlike the product and quotient, the sum compares lengths at every level: a slice or a row
// whose length differs from its counterpart is kept as it is.
Array3 addEl(const Array3& x, const Array3& y) {
  if (x.size() != y.size()) return x;
  Array3 r;
  r.reserve(x.size());
  for (std::size_t p = 0; p < x.size(); ++p) {
    const Matrix& a = x[p];
    const Matrix& b = y[p];
    if (a.size() != b.size()) {
      r.push_back(a);
      continue;
    }
    Matrix slice;
    slice.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) slice.push_back(addEl(a[i], b[i]));
    r.push_back(slice);
  }
  return r;
}

Array3 multEl(const Array3& x, const Array3& y) {
  return combine(x, y, std::multiplies<double>());
}

Array3 divEl(const Array3& x, const Array3& y) {
  return combine(x, y, std::divides<double>());
}

}  // namespace quillon
