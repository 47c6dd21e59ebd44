// Conversion between R objects and the library's nested vectors.
//
// R stores matrices column-major: element (i, j) of an R matrix with r rows sits at flat position
// i + r * j. The readers take the sizes from the caller and read numeric (double, integer) objects
// element by element, converting as Rf_coerceVector would (integer NA becomes NA_real_, a double
// becomes an int by truncation toward zero), so they never allocate R memory and may run among C++
// objects. A reader given a non-numeric object or one shorter than the sizes throws
// std::out_of_range instead of reading beyond it.
//
// The writers return a new double vector without attributes, unprotected: store it into a
// protected object before the next R allocation. Matrices are written row after row.
#pragma once

#include <memory>

#include "numeric/nested_types.h"
#include "numeric/scratch_array.h"
#include "r_interface/r_api.h"

namespace quillon {

// Element p of a double or integer vector as a double (NA_real_ for an integer NA).
double numericElement(SEXP x, R_xlen_t p);

// Reads the elements of a double or integer vector as numericElement does: through the data
// pointer when R holds the data in memory (the usual case), else (an ALTREP vector, whose pointer
// could only be had by expanding it into a new R vector) a region at a time into a buffer, which
// suits the forward scans of the checks and conversions. The buffer is made on first use, so a
// reader of data in memory stays a few pointers in size.
class numericReader {
 public:
  explicit numericReader(SEXP x)
      : x_(x),
        real_(TYPEOF(x) == REALSXP ? REAL_OR_NULL(x) : nullptr),
        integer_(TYPEOF(x) == INTSXP ? INTEGER_OR_NULL(x) : nullptr) {}
  // Whether every element is read through the data pointer: no R function is called then, so
  // such a reader may be used on any thread.
  bool inMemory() const { return real_ != nullptr || integer_ != nullptr; }
  double operator()(R_xlen_t p) const {
    if (real_ != nullptr) return real_[p];
    if (integer_ != nullptr) return fromInteger(integer_[p]);
    if (p < start_ || p >= start_ + count_) refill(p);
    return buffer_[static_cast<std::size_t>(p - start_)];
  }

 private:
  static constexpr R_xlen_t kBufferSize = 512;
  static double fromInteger(int value) { return value == NA_INTEGER ? NA_REAL : value; }
  void refill(R_xlen_t p) const;

  SEXP x_;
  const double* real_;
  const int* integer_;
  mutable std::unique_ptr<double[]> buffer_;
  mutable R_xlen_t start_ = 0;
  mutable R_xlen_t count_ = 0;
};
RealVector RGETVECT(SEXP x, int n);
IntVector RGETVECTINT(SEXP x, int n);
// M[i][j] = x[i + rows * j]: rows stay rows.
Matrix RGETMAT(SEXP x, int rows, int cols);
// As RGETMAT, each value truncated toward zero; NA or a value outside the int range throws
// std::out_of_range.
IntMatrix RGETMATINT(SEXP x, int rows, int cols);
// A[i][j][k] = x[k + c * j + c * b * i]: an R array with dimensions (c, b, a), whose last
// dimension becomes the outer index; A[i] is the transpose of the R slice x[, , i + 1].
Array3 RGETMAT(SEXP x, int a, int b, int c);
// count malloc'ed matrices; matrix i has counts[i] rows of n doubles read column-major from list
// element i. Null for count <= 0. The caller frees rows, row arrays, then the outer array. If an
// allocation fails, everything allocated so far is freed and std::bad_alloc is thrown.
double*** RGETLIST(SEXP list, const int* counts, int count, int n);

SEXP RPREPAREVECT(const RealVector& v);
SEXP RPREPAREVECT(const IntVector& v);
SEXP RPREPAREVECT(const scratchArray<int>& v);
// rows * cols values, cols = length of row 0; an empty matrix throws std::out_of_range before
// anything is allocated.
SEXP RPREPAREMAT(const Matrix& m);
SEXP RPREPAREMAT(const IntMatrix& m);
// Element (i * r + j) * c + k = A[i][j][k]: read back as an R array with dimensions (c, r, a).
// An empty array or an empty first slice throws std::out_of_range.
SEXP RPREPAREMAT(const Array3& a);

// An R matrix (column-major, with a dim attribute) of m's rows and cols columns; used where the
// caller should get a matrix as it is, not a flat vector.
SEXP RPREPAREMATWITHDIM(const Matrix& m, int cols);
// A new R double matrix (with its dim attribute) whose values the caller fills, unprotected.
SEXP newRealMatrix(int rows, int cols);
// Writes rows * cols values stored row after row into an R matrix's column-major data. Touches no
// R object, so any thread may run it.
void writeColumnMajor(const double* values, int rows, int cols, double* target);

// A new list of count NULL elements, returned protected (one PROTECT for the caller).
SEXP protectedList(int count);

// A new list with the given element names, returned protected (one PROTECT for the caller).
SEXP protectedNamedList(const char* const* names, int count);

}  // namespace quillon
