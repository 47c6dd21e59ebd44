// Debug printers kept for interface compatibility; they produce no output.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

void print(int n);
void printArray(const int* p, int n);
void printArray(const double* p, int n);
void printVector(const IntVector& v);
void printVector(const RealVector& v);
void printVector(const IntMatrix& m);
void printVector(const Matrix& m);

}  // namespace quillon
