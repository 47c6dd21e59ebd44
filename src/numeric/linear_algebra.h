// Dense linear algebra on raw row-pointer matrices, through LAPACK.
#pragma once

namespace quillon {

// Replaces the n x n matrix m by its inverse (dgetrf + dgetri). Throws NumericError with
// "Error in LU-Decomposition of covariance matrix.\n" or "Error inverting covariance matrix.\n".
void inverse(double** m, int n);
// c (ra x cb, allocated by the caller) receives a b; warns when ca != rb and then sums over
// the first min(ca, rb) terms only.
void matrixMult(double** a, int ra, int ca, double** b, int rb, int cb, double** c);
// Determinant of the symmetric matrix given by m's upper triangle: the product of its
// eigenvalues (dspev). Throws NumericError("Non inversible matrix") when LAPACK fails.
double matrixDet(double** m, int n);

}  // namespace quillon
