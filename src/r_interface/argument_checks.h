// Checks of the arguments that reach an entry point from R. Each failed check throws
// ArgumentError naming the entry point, the argument's position and meaning, and the problem:
//   "RWrapperMS: argument 6 (node ids): id 3 appears twice"
// The checks only inspect objects (type, length, dim, values); they allocate no R memory.
#pragma once

#include <string>
#include <vector>

#include "numeric/nested_types.h"
#include "r_interface/conversions.h"
#include "r_interface/r_api.h"

namespace quillon {

struct argumentRef {
  const char* entry;
  int position;
  const char* meaning;
  int tree = 0;  // 1-based element of a per-tree list argument, 0 for a whole argument
};

[[noreturn]] void rejectArgument(const argumentRef& arg, const std::string& problem);

// A single whole number, given as an integer or as a double holding one, of at least minimum.
// Doubles are accepted because R writes 2, not 2L, for a count.
int checkedCount(SEXP x, const argumentRef& arg, int minimum);

// The first character of a single, non-empty, non-NA string.
char checkedModeLetter(SEXP x, const argumentRef& arg);

// A double or integer vector of exactly rows x cols (or d1 x d2 x d3) values; a dim attribute,
// when present, must match. With requireDim the dim attribute must be there. NULL counts as an
// empty vector when no value is expected.
void checkMatrixShape(SEXP x, const argumentRef& arg, int rows, int cols, bool requireDim = false);
void checkArrayShape(SEXP x, const argumentRef& arg, int d1, int d2, int d3);
// A double or integer vector of exactly length values (any length when length is negative).
void checkVectorShape(SEXP x, const argumentRef& arg, R_xlen_t length);

// Entries [row, col] of a matrix with `rows` rows, for every row in firstRow..lastRow, must be
// finite, and non-negative when they are probabilities.
void checkFiniteEntries(SEXP x, const argumentRef& arg, int rows, int firstRow, int lastRow,
                        bool probabilities);

// Every value a whole number from low to high (NA and fractions are refused).
void checkWholeNumbers(SEXP x, const argumentRef& arg, int low, int high);

// D x D slices, each symmetric up to rounding (the reader transposes slices).
void checkSymmetricSlices(SEXP x, const argumentRef& arg, int d, int slices);

// Node and parent ids of one tree, read from integer-like vectors of the same length (NA allowed
// only as the root's parent, which becomes 0). Ids must run 1..n, each once, with node 1 first;
// every other node's parent is a node listed before it with a smaller id. With strictShape every
// node has at most two children and the root exactly one, so a single node is refused too.
void checkedTree(SEXP ids, SEXP parents, const argumentRef& idArg, const argumentRef& parentArg,
                 bool strictShape, IntVector& nodeIds, IntVector& parentIds);
// The part of checkedTree that reads no values: both numeric, of the same non-zero length.
void checkTreeShapes(SEXP ids, SEXP parents, const argumentRef& idArg,
                     const argumentRef& parentArg);

// The message formulas number the pair of child states (a, b) (a for the child with the smaller
// id, states 0-based) as a * K + b, so the three pair tables are fixed by K. Anything else would
// give results of no model, so they are checked against that form:
// - pair-marginal index (K x K, 1-based): row r holds the pairs r*K + 1 .. r*K + K, in any order;
// - pair permutation (C values, 1-based): entry a*K + b + 1 is b*K + a + 1;
// - pair table (C x 2 with a dim attribute, 1-based states): row a*K + b + 1 is (a + 1, b + 1).
// The first two come back 0-based, the pair table as given.
IntMatrix checkedPairMarginalIndex(SEXP x, const argumentRef& arg, int k, int c);
IntVector checkedPairPermutation(SEXP x, const argumentRef& arg, int k, int c);
IntMatrix checkedPairTable(SEXP x, const argumentRef& arg, int k, int c);

// A generic list of exactly count elements.
void checkListLength(SEXP x, const argumentRef& arg, int count);

// Continuous observations: a numeric matrix with a dim attribute of d rows (components) and n
// columns (nodes). Infinite values are refused; NA and NaN only when allowMissing (the density
// then leaves the component and the ones after it out).
Matrix checkedObservationMatrix(SEXP x, const argumentRef& arg, int d, int n, bool allowMissing);
// Discrete observations: n whole numbers from 1 to m.
IntVector checkedSymbolCodes(SEXP x, const argumentRef& arg, int n, int m);

// The value checks of checkedTree (without the shape test), checkedObservationMatrix (no
// missing values) and checkedSymbolCodes, for threads other than R's: the readers must hold data
// pointers (numericReader::inMemory), the results go into buffers the caller sized (nodeIds and
// parentIds n values, position n + 1, rows d x n, codes n), and nothing is allocated. Each returns
// false, with no message, where the checked form would throw; the caller then runs that form.
bool treeValuesPass(const numericReader& ids, const numericReader& parents, R_xlen_t n,
                    int* nodeIds, int* parentIds, int* position);
bool observationsPass(const numericReader& x, int d, int n, Matrix& rows);
bool symbolCodesPass(const numericReader& x, int n, int m, int* codes);

}  // namespace quillon
