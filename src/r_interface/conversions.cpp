// Conversion between R objects and nested vectors.
#include "r_interface/conversions.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "numeric/huge_pages.h"

namespace quillon {

namespace {

void requireNumeric(SEXP x, R_xlen_t needed, const char* reader) {
  if (TYPEOF(x) == NILSXP && needed == 0) return;
  if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) {
    throw std::out_of_range(std::string(reader) + ": not a numeric vector");
  }
  if (needed < 0 || Rf_xlength(x) < needed) {
    throw std::out_of_range(std::string(reader) + ": the object holds fewer values than asked for");
  }
}

R_xlen_t product(long long a, long long b) {
  return static_cast<R_xlen_t>(a * b);
}

// A large vector R has just allocated is untouched beyond its header.
SEXP withHugePages(SEXP x) {
  offerHugePages(REAL(x), static_cast<std::size_t>(Rf_xlength(x)) * sizeof(double));
  return x;
}

SEXP protectedReal(R_xlen_t length) {
  return withHugePages(rApi([length] { return Rf_protect(Rf_allocVector(REALSXP, length)); }));
}

template <typename Row>
SEXP writeRows(const std::vector<Row>& m) {
  const std::size_t cols = m.at(0).size();
  SEXP out = protectedReal(static_cast<R_xlen_t>(m.size() * cols));
  double* target = REAL(out);
  for (const Row& row : m) {
    for (std::size_t j = 0; j < cols; ++j) *target++ = static_cast<double>(row.at(j));
  }
  Rf_unprotect(1);
  return out;
}

template <typename Values>
SEXP writeVector(const Values& v) {
  SEXP out = protectedReal(static_cast<R_xlen_t>(v.size()));
  double* target = REAL(out);
  for (auto x : v) *target++ = static_cast<double>(x);
  Rf_unprotect(1);
  return out;
}

void releaseList(double*** list, const int* counts, int filled) {
  for (int i = 0; i < filled; ++i) {
    if (list[i] == nullptr) continue;
    for (int j = 0; j < counts[i]; ++j) std::free(list[i][j]);
    std::free(list[i]);
  }
  std::free(list);
}

}  // namespace

// Elements are read one at a time with REAL_ELT and INTEGER_ELT: on an ALTREP vector such as a
// compact sequence (1:n) or a wrapper, REAL and INTEGER would expand it into a new R vector, an
// allocation that can fail with an R error among C++ objects.
double numericElement(SEXP x, R_xlen_t p) {
  if (TYPEOF(x) == REALSXP) return REAL_ELT(x, p);
  const int value = INTEGER_ELT(x, p);
  return value == NA_INTEGER ? NA_REAL : static_cast<double>(value);
}

void numericReader::refill(R_xlen_t p) const {
  constexpr R_xlen_t size = kBufferSize;
  if (!buffer_) buffer_.reset(new double[size]);
  start_ = p;
  count_ = 0;
  if (TYPEOF(x_) == REALSXP) {
    count_ = REAL_GET_REGION(x_, p, size, buffer_.get());
  } else if (TYPEOF(x_) == INTSXP) {
    int values[size];
    count_ = INTEGER_GET_REGION(x_, p, size, values);
    for (R_xlen_t i = 0; i < count_; ++i) buffer_[i] = fromInteger(values[i]);
  }
  // Past the end, or another type: read as numericElement reads.
  if (count_ <= 0) {
    buffer_[0] = numericElement(x_, p);
    count_ = 1;
  }
}

RealVector RGETVECT(SEXP x, int n) {
  requireNumeric(x, n, "RGETVECT");
  RealVector v(static_cast<std::size_t>(n), 0.0);
  const numericReader read(x);
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = read(i);
  return v;
}

IntVector RGETVECTINT(SEXP x, int n) {
  requireNumeric(x, n, "RGETVECTINT");
  IntVector v(static_cast<std::size_t>(n), 0);
  const numericReader read(x);
  for (int i = 0; i < n; ++i) {
    const double value = read(i);
    v[static_cast<std::size_t>(i)] =
        std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0
            ? NA_INTEGER
            : static_cast<int>(value);
  }
  return v;
}

Matrix RGETMAT(SEXP x, int rows, int cols) {
  requireNumeric(x, rows < 0 || cols < 0 ? -1 : product(rows, cols), "RGETMAT");
  Matrix m(static_cast<std::size_t>(rows), RealVector(static_cast<std::size_t>(cols), 0.0));
  const numericReader read(x);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m[i][j] = read(i + product(rows, j));
  }
  return m;
}

IntMatrix RGETMATINT(SEXP x, int rows, int cols) {
  const Matrix values = RGETMAT(x, rows, cols);
  IntMatrix m(values.size(), IntVector(static_cast<std::size_t>(cols), 0));
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < values[i].size(); ++j) {
      const double value = values[i][j];
      if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) {
        throw std::out_of_range("RGETMATINT: NA or a value outside the int range");
      }
      m[i][j] = static_cast<int>(value);
    }
  }
  return m;
}

Array3 RGETMAT(SEXP x, int a, int b, int c) {
  const bool negative = a < 0 || b < 0 || c < 0;
  // Three int sizes can overflow a 64-bit product; such an array could not be read anyway.
  long long needed = 0;
  const bool overflow = __builtin_mul_overflow(product(a, b), static_cast<long long>(c), &needed);
  requireNumeric(x, negative || overflow ? -1 : needed, "RGETMAT");
  Array3 out(static_cast<std::size_t>(a),
             Matrix(static_cast<std::size_t>(b), RealVector(static_cast<std::size_t>(c), 0.0)));
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < b; ++j) {
      for (int k = 0; k < c; ++k) {
        out[i][j][k] = numericElement(x, k + product(c, j) + product(product(c, b), i));
      }
    }
  }
  return out;
}

double*** RGETLIST(SEXP list, const int* counts, int count, int n) {
  if (count <= 0) return nullptr;
  if (TYPEOF(list) != VECSXP || Rf_xlength(list) < count || n < 0) {
    throw std::out_of_range("RGETLIST: not a list of that many elements");
  }
  for (int i = 0; i < count; ++i) {
    requireNumeric(VECTOR_ELT(list, i), counts[i] < 0 ? -1 : product(counts[i], n), "RGETLIST");
  }
  auto* out =
      static_cast<double***>(std::calloc(static_cast<std::size_t>(count), sizeof(double**)));
  if (out == nullptr) throw std::bad_alloc();
  for (int i = 0; i < count; ++i) {
    const SEXP element = VECTOR_ELT(list, i);
    out[i] = static_cast<double**>(
        std::calloc(static_cast<std::size_t>(counts[i]) + 1, sizeof(double*)));
    if (out[i] == nullptr) {
      releaseList(out, counts, i);
      throw std::bad_alloc();
    }
    for (int j = 0; j < counts[i]; ++j) {
      out[i][j] =
          static_cast<double*>(std::malloc(sizeof(double) * (static_cast<std::size_t>(n) + 1)));
      if (out[i][j] == nullptr) {
        releaseList(out, counts, i + 1);
        throw std::bad_alloc();
      }
      for (int k = 0; k < n; ++k) out[i][j][k] = numericElement(element, j + product(counts[i], k));
    }
  }
  return out;
}

SEXP RPREPAREVECT(const RealVector& v) {
  return writeVector(v);
}
SEXP RPREPAREVECT(const IntVector& v) {
  return writeVector(v);
}
SEXP RPREPAREVECT(const scratchArray<int>& v) {
  return writeVector(v);
}
SEXP RPREPAREMAT(const Matrix& m) {
  return writeRows(m);
}
SEXP RPREPAREMAT(const IntMatrix& m) {
  return writeRows(m);
}

SEXP RPREPAREMAT(const Array3& a) {
  const std::size_t rows = a.at(0).size();
  const std::size_t cols = a.at(0).at(0).size();
  SEXP out = protectedReal(static_cast<R_xlen_t>(a.size() * rows * cols));
  double* target = REAL(out);
  for (const Matrix& slice : a) {
    for (std::size_t j = 0; j < rows; ++j) {
      for (std::size_t k = 0; k < cols; ++k) *target++ = slice.at(j).at(k);
    }
  }
  Rf_unprotect(1);
  return out;
}

SEXP RPREPAREMATWITHDIM(const Matrix& m, int cols) {
  const R_xlen_t rows = static_cast<R_xlen_t>(m.size());
  for (const RealVector& row : m) {
    if (row.size() != static_cast<std::size_t>(cols)) {
      throw std::out_of_range("RPREPAREMATWITHDIM: a row of the wrong length");
    }
  }
  const Matrix* source = &m;
  return rApi([source, rows, cols] {
    SEXP out = Rf_protect(Rf_allocMatrix(REALSXP, static_cast<int>(rows), cols));
    double* target = REAL(out);
    for (R_xlen_t i = 0; i < rows; ++i) {
      const RealVector& row = (*source)[static_cast<std::size_t>(i)];
      for (int j = 0; j < cols; ++j) target[i + rows * j] = row[static_cast<std::size_t>(j)];
    }
    Rf_unprotect(1);
    return out;
  });
}

SEXP newRealMatrix(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::out_of_range("newRealMatrix: negative size");
  return withHugePages(rApi([rows, cols] { return Rf_allocMatrix(REALSXP, rows, cols); }));
}

void writeColumnMajor(const double* values, int rows, int cols, double* target) {
  const R_xlen_t r = rows;
  for (R_xlen_t i = 0; i < r; ++i) {
    for (int j = 0; j < cols; ++j) target[i + r * j] = values[i * cols + j];
  }
}

SEXP protectedList(int count) {
  return rApi([count] { return Rf_protect(Rf_allocVector(VECSXP, count)); });
}

SEXP protectedNamedList(const char* const* names, int count) {
  return rApi([names, count] {
    SEXP list = Rf_protect(Rf_allocVector(VECSXP, count));
    SEXP labels = Rf_protect(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    Rf_setAttrib(list, R_NamesSymbol, labels);
    Rf_unprotect(1);
    return list;
  });
}

}  // namespace quillon
