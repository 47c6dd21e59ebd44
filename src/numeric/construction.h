// Filled vectors and matrices and integer sequences.
// A negative count raises std::bad_alloc (std::length_error derived counts are mapped to it).
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

RealVector zeros(int n);
IntVector zerosINT(int n);
RealVector ones(int n);
Matrix zeros(int rows, int cols);
// first, first+1, ..., first+n-1; empty when n <= 0. The third argument is ignored.
IntVector createSequence(int n, int first, int ignored);
// n copies of x.
IntVector createSequence(int n, int x);
RealVector createSequenceDouble(int n, double x);
// n empty rows.
Matrix initialise(int n);

}  // namespace quillon
