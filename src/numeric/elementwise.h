// Element-wise arithmetic. Two nested operands whose outer lengths differ give the first operand
// back unchanged; otherwise the first operand's lengths drive the loops and the second is read
// with checked access (std::out_of_range on a short inner vector).
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

RealVector multEl(const RealVector& v, const RealVector& w);
RealVector addEl(const RealVector& v, const RealVector& w);
RealVector multEl(const RealVector& v, double x);
RealVector divEl(const RealVector& v, double x);
IntVector add(const IntVector& v, int a);
IntVector subEl(const IntVector& v, int a);
IntMatrix subEl(const IntMatrix& m, int a);
RealVector log2M(const RealVector& v);
// Width: columns 0..C-1 of every row, C = length of row 0.
Matrix log2M(const Matrix& a);
RealVector logicalMatrix(const RealVector& v, double x);
// Width: A's rows by C columns, 1.0 where the element equals x. Empty A: std::out_of_range.
Matrix logicalMatrix(const Matrix& a, double x);
Matrix multEl(const Matrix& a, const Matrix& b);
Matrix addEl(const Matrix& a, const Matrix& b);
Matrix subEl(const Matrix& a, const Matrix& b);
Matrix divEl(const Matrix& a, const Matrix& b);
Matrix divEl(const Matrix& a, double x);
Array3 multEl(const Array3& x, double s);
Array3 addEl(const Array3& x, double s);
Array3 addEl(const Array3& x, const Array3& y);
Array3 multEl(const Array3& x, const Array3& y);
Array3 divEl(const Array3& x, const Array3& y);

}  // namespace quillon
