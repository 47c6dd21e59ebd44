// Sums, extrema and searches. Maxima keep the first position among equal values.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

double sum(const RealVector& v);
// d = 1: one sum per row. Any other d (width): one sum per column j < C over all rows.
RealVector sum(const Matrix& a, int d);
// Running maximum starts at -2147483648 at position 0; only a strictly greater element replaces it.
valueIndex<int> max(const IntVector& v);
valueIndex<double> max(const RealVector& v);
// Smallest element and the position of its last occurrence; v must not be empty.
valueIndex<int> min(const IntVector& v);
// d = 1: per row over columns j < C (width). Any other d: per column over all rows.
MaxMatrix maxMatrix(const Matrix& a, int d);
int countIndex(const IntVector& v, int x);
// Number of rows i with m[i][c] == x.
int countIndex(const IntMatrix& m, int c, int x);
// 1 if x occurs in v, else 0.
int intersect(const IntVector& v, int x);
// 1 if the two vectors share a value, else 0.
int intersect(const IntVector& v, const IntVector& w);
// Ascending row positions i with m[i][c] == x.
IntVector findIndex(const IntMatrix& m, int c, int x);
// Ascending positions (as doubles) with v[i] == x.
RealVector findIndex(const RealVector& v, int x);
IntVector setdiff(const IntVector& v, int x);
// Counts of 0..max(v); a negative element raises std::out_of_range, an empty v std::bad_alloc.
RealVector tabulate(const IntVector& v);
double checkPositive(const IntVector& v);

}  // namespace quillon
