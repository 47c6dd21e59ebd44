#include "r_interface/fixed_arguments.h"

#include <cstring>
#include <string>
#include <vector>

#include "r_interface/fit_arguments.h"

namespace quillon {

namespace {

constexpr const char* kFixedNames[] = {"init", "trans_seq", "trans_div", "emission"};

// The logical mask at path of rows x cols (a plain vector of rows values for cols = 0), row after
// row.
std::vector<char> mask(const char* entry, SEXP x, const std::string& path, int rows, int cols) {
  const R_xlen_t length = static_cast<R_xlen_t>(rows) * (cols == 0 ? 1 : cols);
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != length) {
    reject(entry, path,
           "must be " + std::to_string(static_cast<long long>(length)) + " logical values");
  }
  if (cols > 0) requireDim(entry, x, path, {rows, cols});
  const int width = cols == 0 ? 1 : cols;
  std::vector<char> out(static_cast<std::size_t>(length));
  for (R_xlen_t p = 0; p < length; ++p) {
    const int v = LOGICAL_ELT(x, p);
    if (v == NA_LOGICAL) reject(entry, path, "must not hold NA");
    // R's column-major (i, j) at p = i + rows * j.
    const R_xlen_t i = p % rows, j = p / rows;
    out[static_cast<std::size_t>(i * width + j)] = v != 0;
  }
  return out;
}

// The tied forms of division hold a row only whole.
void requireWholeRows(const char* entry, const std::vector<char>& div, const std::string& path,
                      int k, divisionModel division) {
  if (division == divisionModel::ordered) return;
  const std::size_t width = static_cast<std::size_t>(k) * k;
  for (std::size_t r = 0; r < static_cast<std::size_t>(k); ++r) {
    for (std::size_t j = 1; j < width; ++j) {
      if (div[r * width + j] != div[r * width]) {
        reject(entry, path,
               "row " + std::to_string(r + 1) +
                   " must be all TRUE or all FALSE unless control$division is \"ordered\"");
      }
    }
  }
}

}  // namespace

fixedParameters checkedFixed(const char* entry, SEXP control, int k, divisionModel division) {
  fixedParameters out;
  SEXP x = listElement(control, "fixed");
  if (x == R_NilValue) return out;
  const std::string path = "control$fixed";
  SEXP names = Rf_getAttrib(x, R_NamesSymbol);
  if (TYPEOF(x) != VECSXP || (Rf_xlength(x) > 0 && TYPEOF(names) != STRSXP)) {
    reject(entry, path, "must be a named list");
  }
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP name = STRING_ELT(names, i);
    bool known = false;
    for (const char* n : kFixedNames)
      known = known || (name != NA_STRING && !std::strcmp(R_CHAR(name), n));
    if (!known) {
      reject(entry, item(path, i),
             "has an unknown name; the elements are \"init\", \"trans_seq\", \"trans_div\" and "
             "\"emission\"");
    }
  }
  SEXP init = listElement(x, "init");
  if (init != R_NilValue) out.init = mask(entry, init, member(path, "init"), k, 0);
  SEXP seq = listElement(x, "trans_seq");
  if (seq != R_NilValue) out.seq = mask(entry, seq, member(path, "trans_seq"), k, k);
  SEXP div = listElement(x, "trans_div");
  if (div != R_NilValue) {
    const std::string at = member(path, "trans_div");
    out.div = mask(entry, div, at, k, k * k);
    requireWholeRows(entry, out.div, at, k, division);
  }
  SEXP emission = listElement(x, "emission");
  if (emission != R_NilValue) {
    if (TYPEOF(emission) != LGLSXP || Rf_xlength(emission) != 1 ||
        LOGICAL_ELT(emission, 0) == NA_LOGICAL) {
      reject(entry, member(path, "emission"), "must be TRUE or FALSE");
    }
    out.emission = LOGICAL_ELT(emission, 0) != 0;
  }
  return out;
}

}  // namespace quillon
