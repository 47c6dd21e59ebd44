// The named lists of the interface entry points, read element by element: an element by its
// name, and the path errors give it ("quillon_fit: starts[[2]]$sigma: must be ...").
#pragma once

#include <string>

#include "r_interface/r_api.h"

namespace quillon {

// The element `name` of a list, or R_NilValue.
SEXP listElement(SEXP list, const char* name);

// Throws ArgumentError "entry: path: problem".
[[noreturn]] void reject(const char* entry, const std::string& path, const std::string& problem);

// "path$name" and "path[[i + 1]]".
std::string member(const std::string& path, const char* name);
std::string item(const std::string& path, R_xlen_t i);

// The element `name` of the list at path; refused as missing when absent.
SEXP required(const char* entry, SEXP list, const std::string& path, const char* name);

}  // namespace quillon
