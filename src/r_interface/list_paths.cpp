#include "r_interface/list_paths.h"

#include <cstring>

namespace quillon {

SEXP listElement(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
    SEXP label = STRING_ELT(names, i);
    if (label != NA_STRING && std::strcmp(R_CHAR(label), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

void reject(const char* entry, const std::string& path, const std::string& problem) {
  throw ArgumentError(std::string(entry) + ": " + path + ": " + problem);
}

std::string member(const std::string& path, const char* name) {
  return path + "$" + name;
}

std::string item(const std::string& path, R_xlen_t i) {
  return path + "[[" + std::to_string(static_cast<long long>(i) + 1) + "]]";
}

SEXP required(const char* entry, SEXP list, const std::string& path, const char* name) {
  SEXP x = listElement(list, name);
  if (x == R_NilValue) reject(entry, member(path, name), "is missing");
  return x;
}

}  // namespace quillon
