// Inverse, determinant and product of raw row-pointer matrices. The matrices are copied row after
// row into contiguous buffers, which LAPACK (column-major) therefore sees transposed: harmless for
// the inverse, and the determinant passes only the upper triangle of a symmetric matrix.
#include "numeric/linear_algebra.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numeric/console.h"
#include "numeric/numeric_error.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
// The two trailing arguments are the hidden lengths of the character arguments.
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
            const int* ldz, double* work, int* info, std::size_t jobzLength,
            std::size_t uploLength);
}

namespace quillon {

void inverse(double** m, int n) {
  // LAPACK rejects a leading dimension of 0; an empty matrix is its own inverse.
  if (n <= 0) return;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> a(size * size);
  for (std::size_t i = 0; i < size; ++i)
    for (std::size_t j = 0; j < size; ++j) a[i * size + j] = m[i][j];

  std::vector<int> pivots(size + 1);
  const int workLength = n * n;
  std::vector<double> work(size * size);
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, pivots.data(), &info);
  if (info != 0) numericError("Error in LU-Decomposition of covariance matrix.\n");
  dgetri_(&n, a.data(), &n, pivots.data(), work.data(), &workLength, &info);
  if (info != 0) numericError("Error inverting covariance matrix.\n");

  for (std::size_t i = 0; i < size; ++i)
    for (std::size_t j = 0; j < size; ++j) m[i][j] = a[i * size + j];
}

void matrixMult(double** a, int ra, int ca, double** b, int rb, int cb, double** c) {
  if (ca != rb) consoleWrite("Wrong dimensions for matrix multiplication!\n");
  // With mismatched dimensions, stay within both a's columns and b's rows.
  const int inner = std::min(ca, rb);
  for (int i = 0; i < ra; ++i) {
    for (int j = 0; j < cb; ++j) {
      c[i][j] = 0.0;
      for (int k = 0; k < inner; ++k) c[i][j] += a[i][k] * b[k][j];
    }
  }
}

double matrixDet(double** m, int n) {
  // The empty product; LAPACK would reject the zero leading dimension.
  if (n <= 0) return 1.0;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> packed(size * (size + 1) / 2);
  for (std::size_t j = 0; j < size; ++j)
    for (std::size_t i = 0; i <= j; ++i) packed[i + j * (j + 1) / 2] = m[i][j];

  std::vector<double> eigenvalues(size);
  std::vector<double> eigenvectors(size * size);
  std::vector<double> work(3 * size);
  int info = 0;
  dspev_("V", "U", &n, packed.data(), eigenvalues.data(), eigenvectors.data(), &n, work.data(),
         &info, 1, 1);
  if (info != 0) numericError("Non inversible matrix");

  double det = 1.0;
  for (double e : eigenvalues) det *= e;
  return det;
}

}  // namespace quillon
