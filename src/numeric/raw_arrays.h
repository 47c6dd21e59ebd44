// Raw arrays for the emission code and LAPACK. The vectorToArray family allocates with new[]
// (release every row with delete[], then the row array); the allocate* family uses malloc/free.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

double* vectorToArray1D(const RealVector& v);
// n x 1 array: pointer i to one double holding v[i].
double** vectorToArray(const RealVector& v);
// One row per row of a, each holding columns 0..C-1 (C = length of row 0).
double** vectorToArray(const Matrix& a);
// Releases an array made by vectorToArray (rows, then the row array).
void deleteArray(double** a, int rows);

// malloc-based; on failure print "Not enough memory!\n" and return null (a matrix whose row
// failed is released first). A negative count counts as a failure.
double* allocateNumericVector(int n);
double** allocateNumericMatrix(int rows, int cols);

// Zero-filled allocators; they return the number of bytes allocated. A negative count or a
// failed allocation raises std::bad_alloc, with nothing left allocated.
int allocateMemAlpha(double*** out, int rows, int cols);
int allocateMemBeta(double*** out, int rows, int cols);
int allocateMemGamma(double*** out, int rows, int cols);
int allocateMemRescFac(double** out, int n, int unused);
int allocateMemXsi(double**** out, int rows, int n);
int allocateMemEmissionProb(double*** out, int cols, int rows);
// Release what the matching allocator made; they return the number of pointers freed.
int deallocateMemAlpha(double** p, int rows, int cols);
int deallocateMemBeta(double** p, int rows, int cols);
int deallocateMemGamma(double** p, int rows, int cols);
int deallocateMemRescFac(double* p, int n, int unused);
int deallocateMemXsi(double*** p, int rows, int n);
int deallocateMemEmissionProb(double** p, int cols, int rows);

}  // namespace quillon
