// Raw arrays for the emission code and LAPACK: copies of nested vectors (new[]) and
// malloc-based allocators with their release functions.
#include "numeric/raw_arrays.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "numeric/console.h"

namespace quillon {

namespace {

const char* const kNoMemory = "Not enough memory!\n";

// calloc that treats a negative count or an allocation failure as std::bad_alloc. A zero count
// is valid and may legitimately give a null pointer.
template <typename T>
T* zeroFilled(int n, long long& bytes) {
  if (n < 0) throw std::bad_alloc();
  if (n == 0) return nullptr;
  T* p = static_cast<T*>(std::calloc(static_cast<std::size_t>(n), sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  bytes += static_cast<long long>(n) * static_cast<long long>(sizeof(T));
  return p;
}

int releaseRows(double** p, int rows) {
  int freed = 0;
  if (p != nullptr) {
    for (int i = 0; i < rows; ++i, ++freed) std::free(p[i]);
  }
  std::free(p);
  return freed + 1;
}

// rows x cols zeros; on failure everything made so far is released before std::bad_alloc.
double** zeroMatrix(int rows, int cols, long long& bytes) {
  double** m = zeroFilled<double*>(rows, bytes);
  for (int i = 0; i < rows; ++i) {
    try {
      m[i] = zeroFilled<double>(cols, bytes);
    } catch (const std::bad_alloc&) {
      releaseRows(m, i);
      throw;
    }
  }
  return m;
}

int zeroMatrixInto(double*** out, int rows, int cols) {
  long long bytes = 0;
  *out = zeroMatrix(rows, cols, bytes);
  return static_cast<int>(bytes);
}

}  // namespace

double* vectorToArray1D(const RealVector& v) {
  double* p = new double[v.size()];
  for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

double** vectorToArray(const RealVector& v) {
  double** p = new double*[v.size()];
  for (std::size_t i = 0; i < v.size(); ++i) p[i] = new double[1]{v[i]};
  return p;
}

double** vectorToArray(const Matrix& a) {
  const std::size_t width = a.empty() ? 0 : a[0].size();
  // Check every row before allocating, so a short row cannot leave a half-built array behind.
  for (const RealVector& row : a) {
    if (row.size() < width) throw std::out_of_range("vectorToArray: row shorter than row 0");
  }
  double** p = new double*[a.size()];
  for (std::size_t i = 0; i < a.size(); ++i) {
    p[i] = new double[width];
    for (std::size_t j = 0; j < width; ++j) p[i][j] = a[i][j];
  }
  return p;
}

void deleteArray(double** a, int rows) {
  for (int i = 0; i < rows; ++i) delete[] a[i];
  delete[] a;
}

double* allocateNumericVector(int n) {
  double* p = n < 0
                  ? nullptr
                  : static_cast<double*>(std::malloc(static_cast<std::size_t>(n) * sizeof(double)));
  if (p == nullptr) consoleWrite(kNoMemory);
  return p;
}

double** allocateNumericMatrix(int rows, int cols) {
  double** m =
      rows < 0
          ? nullptr
          : static_cast<double**>(std::malloc(static_cast<std::size_t>(rows) * sizeof(double*)));
  if (m == nullptr) {
    consoleWrite(kNoMemory);
    return nullptr;
  }
  for (int i = 0; i < rows; ++i) {
    m[i] = allocateNumericVector(cols);
    // A matrix with a missing row is unusable: give nothing back rather than a trap.
    if (m[i] == nullptr) {
      releaseRows(m, i);
      return nullptr;
    }
  }
  return m;
}

int allocateMemAlpha(double*** out, int rows, int cols) {
  return zeroMatrixInto(out, rows, cols);
}

int allocateMemBeta(double*** out, int rows, int cols) {
  return zeroMatrixInto(out, rows, cols);
}

int allocateMemGamma(double*** out, int rows, int cols) {
  return zeroMatrixInto(out, rows, cols);
}

int allocateMemRescFac(double** out, int n, int /*unused*/) {
  long long bytes = 0;
  *out = zeroFilled<double>(n, bytes);
  return static_cast<int>(bytes);
}

int allocateMemXsi(double**** out, int rows, int n) {
  long long bytes = 0;
  double*** x = zeroFilled<double**>(rows, bytes);
  for (int p = 0; p < rows; ++p) {
    try {
      x[p] = zeroMatrix(n, n, bytes);
    } catch (const std::bad_alloc&) {
      deallocateMemXsi(x, p, n);
      throw;
    }
  }
  *out = x;
  return static_cast<int>(bytes);
}

int allocateMemEmissionProb(double*** out, int cols, int rows) {
  return zeroMatrixInto(out, rows, cols);
}

int deallocateMemAlpha(double** p, int rows, int /*cols*/) {
  return releaseRows(p, rows);
}

int deallocateMemBeta(double** p, int rows, int /*cols*/) {
  return releaseRows(p, rows);
}

int deallocateMemGamma(double** p, int rows, int /*cols*/) {
  return releaseRows(p, rows);
}

int deallocateMemRescFac(double* p, int /*n*/, int /*unused*/) {
  std::free(p);
  return 1;
}

int deallocateMemXsi(double*** p, int rows, int n) {
  int freed = 0;
  if (p != nullptr) {
    for (int i = 0; i < rows; ++i) freed += releaseRows(p[i], n);
  }
  std::free(p);
  return freed + 1;
}

int deallocateMemEmissionProb(double** p, int /*cols*/, int rows) {
  return releaseRows(p, rows);
}

}  // namespace quillon
