// quillon_forest: the table of the lineage trees of hmt_lineage(), every tree in one pass.
#include <string>

#include "graph/forest_table.h"
#include "r_interface/boundary.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/r_api.h"

namespace quillon {

namespace {

[[noreturn]] void reject(const std::string& what) {
  throw ArgumentError("quillon_forest: " + what);
}

// A vector of n numbers (integer, or logical for flags) less `base` (1 for 1-based numbers), NA
// as -1 where allowed.
IntVector checkedCodes(SEXP x, const char* name, R_xlen_t n, bool missing, int base = 1) {
  if ((TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) || Rf_xlength(x) != n) {
    reject(std::string(name) + ": must be an integer vector as long as tree");
  }
  IntVector values(static_cast<std::size_t>(n));
  // Logical and integer vectors hold ints alike; an ALTREP vector without its data in memory is
  // read element by element.
  const int* data = static_cast<const int*>(DATAPTR_OR_NULL(x));
  for (R_xlen_t u = 0; u < n; ++u) {
    const int value = data != nullptr       ? data[u]
                      : TYPEOF(x) == INTSXP ? INTEGER_ELT(x, u)
                                            : LOGICAL_ELT(x, u);
    if (value == NA_INTEGER && !missing) reject(std::string(name) + ": must not hold NA");
    values[static_cast<std::size_t>(u)] = value == NA_INTEGER ? -1 : value - base;
  }
  return values;
}

// Stores values + 1 (1-based rows; -1 becomes 0) as element `at` of the protected list.
void storeRows(SEXP list, int at, const IntVector& values) {
  const R_xlen_t n = static_cast<R_xlen_t>(values.size());
  SEXP out = rApi([n] { return Rf_allocVector(INTSXP, n); });
  SET_VECTOR_ELT(list, at, out);
  int* target = INTEGER(out);
  for (const int v : values) *target++ = v + 1;
}

int checkedCount(SEXP x, const char* name) {
  if (TYPEOF(x) != INTSXP || Rf_xlength(x) != 1 || INTEGER_ELT(x, 0) == NA_INTEGER ||
      INTEGER_ELT(x, 0) < 0) {
    reject(std::string(name) + ": must be a single whole number of at least 0");
  }
  return INTEGER_ELT(x, 0);
}

SEXP forest(const SEXP* args) {
  if (TYPEOF(args[0]) != INTSXP || Rf_xlength(args[0]) > R_xlen_t{1} << 30) {
    reject("tree: must be an integer vector of fewer than 2^30 rows");
  }
  const R_xlen_t n = Rf_xlength(args[0]);
  forestInput in;
  in.tree = checkedCodes(args[0], "tree", n, false);
  in.code = checkedCodes(args[1], "code", n, false);
  in.parentCode = checkedCodes(args[2], "parent_code", n, true);
  in.root = checkedCodes(args[3], "root", n, false, 0);
  in.rank = checkedCodes(args[4], "rank", n, false);
  in.trees = checkedCount(args[5], "trees");
  in.width = checkedCount(args[6], "width");
  forestTable table;
  try {
    table = buildForestTable(in);
  } catch (const std::invalid_argument& e) {
    reject(e.what());
  }
  static const char* const names[] = {"parent", "twice", "rows", "reached", "preorder_parent"};
  SEXP list = protectedNamedList(names, 5);
  storeRows(list, 0, table.parent);
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(table.twice));
  storeRows(list, 2, table.rows);
  SET_VECTOR_ELT(list, 3, RPREPAREVECT(table.reached));
  storeRows(list, 4, table.preorderParent);
  Rf_unprotect(1);
  return list;
}

}  // namespace

}  // namespace quillon

extern "C" SEXP quillon_forest(SEXP tree, SEXP code, SEXP parentCode, SEXP root, SEXP rank,
                               SEXP trees, SEXP width) {
  return quillon::entryCallWith(&quillon::forest, tree, code, parentCode, root, rank, trees, width);
}
