// Gathering by position, columns, transposition, replication and products of nested matrices.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

// result[k] = v[idx[k]] (checked).
RealVector arrangeItems(const RealVector& v, const IntVector& idx);
RealVector getValuesIndex(const RealVector& v, const IntVector& idx);
IntVector arrangeItems(const IntVector& v, const IntVector& idx);
// Row i becomes a[i][idx[0]], a[i][idx[1]], ... (checked).
Matrix arrangeItems(const Matrix& a, const IntVector& idx);
// a[i][c] for every row longer than c; shorter rows are skipped.
RealVector getColumn(const Matrix& a, int c);
IntVector getColumn(const IntMatrix& m, int c);
Matrix replaceColumn(const Matrix& a, const RealVector& v, int c);
// A column: one row per element.
Matrix transpose(const RealVector& v);
// Width: C rows, as many columns as a has rows. Empty a: std::out_of_range.
Matrix transpose(const Matrix& a);
// c = 1: n rows, each a copy of v. Otherwise one row per element of v, holding n copies of it.
Matrix repmat(const RealVector& v, int n, int c);
// n copies of x when c = 1 and n > 0, else empty.
RealVector repmat(double x, int n, int c);
Matrix matrixMultiplication(const Matrix& a, const Matrix& b);
// Outer product.
Matrix matrixMultiplication(const RealVector& v, const RealVector& w);
// Width: all elements row by row.
RealVector matrixToVector(const Matrix& a);
RealVector arrayToVector(const double* p);
IntVector arrayToVector(const int* p);

}  // namespace quillon
