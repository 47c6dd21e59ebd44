// Debug printers: kept so that callers compile against the full interface; they print nothing.
#include "numeric/debug_print.h"

namespace quillon {

void print(int /*n*/) {}
void printArray(const int* /*p*/, int /*n*/) {}
void printArray(const double* /*p*/, int /*n*/) {}
void printVector(const IntVector& /*v*/) {}
void printVector(const RealVector& /*v*/) {}
void printVector(const IntMatrix& /*m*/) {}
void printVector(const Matrix& /*m*/) {}

}  // namespace quillon
