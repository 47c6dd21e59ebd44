// Checks of the arguments that reach an entry point from R.
#include "r_interface/argument_checks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "numeric/scratch_array.h"
#include "numeric/vector_helpers.h"
#include "r_interface/conversions.h"

namespace quillon {

namespace {

// NA is tested before NaN because R stores a numeric NA as a NaN with a special payload, so
// std::isnan is true for both. Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is
// shown as 0.3.
std::string text(double value) {
  if (R_IsNA(value)) return "NA";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string text(long long value) {
  return std::to_string(value);
}

bool isNumeric(SEXP x) {
  return TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP;
}

std::string typeName(SEXP x) {
  return Rf_type2char(TYPEOF(x));
}

// Where flat position p is, for the user: [row, column] in a matrix, else its 1-based index.
std::string place(SEXP x, R_xlen_t p) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // The test for a positive row count also keeps the modulo and division below from dividing by
  // zero.
  if (dim == R_NilValue || Rf_xlength(dim) != 2 || INTEGER_ELT(dim, 0) <= 0) {
    return "element " + text(static_cast<long long>(p) + 1);
  }
  // R stores matrices column by column, so the remainder gives the row and the quotient the
  // column. In a 3 x 2 matrix, p = 5 becomes entry [3, 2].
  const R_xlen_t rows = INTEGER_ELT(dim, 0);
  return "entry [" + text(static_cast<long long>(p % rows) + 1) + ", " +
         text(static_cast<long long>(p / rows) + 1) + "]";
}

// How a value check reports a problem. The checked functions throw with the message; the
// quiet form, for threads other than R's, only says that there is one: it never builds the
// message (which may ask R where an element sits, and allocates), and the caller runs the checked
// form again on R's thread to report it.
struct throwingReject {
  template <typename Message>
  [[noreturn]] void operator()(const argumentRef& arg, const Message& message) const {
    rejectArgument(arg, message());
  }
};
struct quietReject {
  template <typename Message>
  void operator()(const argumentRef&, const Message&) const {}
};

// Element p of an integer-like vector into out: rejects NA (unless allowNA), fractions and values
// outside the int range; an allowed NA comes back as NA_INTEGER.
template <typename Reject>
bool wholeValue(SEXP x, const numericReader& read, R_xlen_t p, const argumentRef& arg, bool allowNA,
                const Reject& reject, int& out) {
  // The reader yields a double whatever the vector's type, so one test covers integer and double
  // input. NaN is handled first because the range comparison below would otherwise report it as a
  // number that is not whole.
  const double value = read(p);
  if (std::isnan(value)) {
    out = NA_INTEGER;
    if (allowNA) return true;
    reject(arg, [&] { return place(x, p) + " is NA"; });
    return false;
  }
  // Within the int range, a value is whole exactly when truncation leaves it unchanged.
  if (!(value >= -2147483647.0 && value <= 2147483647.0) ||
      static_cast<double>(static_cast<int>(value)) != value) {
    reject(arg, [&] { return place(x, p) + " is " + text(value) + ", not a whole number"; });
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// With throwingReject a failed check leaves by exception, so the ignored result is always true
// here and value has been set.
int wholeElement(SEXP x, const numericReader& read, R_xlen_t p, const argumentRef& arg,
                 bool allowNA) {
  int value = 0;
  wholeValue(x, read, p, arg, allowNA, throwingReject{}, value);
  return value;
}

// Every one of the n values a whole number from low to high, stored into out when it is given.
template <typename Reject>
bool wholeNumbersIn(SEXP x, const numericReader& read, R_xlen_t n, const argumentRef& arg, int low,
                    int high, const Reject& reject, int* out) {
  // Stops at the first bad value. By then out already holds the values before it, so a caller must
  // discard the buffer when the result is false.
  for (R_xlen_t p = 0; p < n; ++p) {
    int value = 0;
    if (!wholeValue(x, read, p, arg, false, reject, value)) return false;
    if (value < low || value > high) {
      reject(arg, [&] {
        return place(x, p) + " is " + text(static_cast<long long>(value)) + ", outside " +
               text(static_cast<long long>(low)) + ".." + text(static_cast<long long>(high));
      });
      return false;
    }
    if (out != nullptr) out[p] = value;
  }
  return true;
}

// The value checks of checkedTree over n nodes. nodeIds and parentIds hold n values, position
// n + 1 and, when the shape is checked, children n + 1; nothing is allocated.
template <typename Reject>
bool treeValues(SEXP ids, SEXP parents, const numericReader& readId,
                const numericReader& readParent, R_xlen_t n, const argumentRef& idArg,
                const argumentRef& parentArg, bool strictShape, const Reject& reject, int* nodeIds,
                int* parentIds, int* position, int* children) {
  // position[id] = where the node is listed.
  std::fill(position, position + n + 1, -1);
  for (R_xlen_t p = 0; p < n; ++p) {
    int id = 0;
    if (!wholeValue(ids, readId, p, idArg, false, reject, id)) return false;
    // This must precede the use of id as an index into position. Together with the duplicate test
    // it also guarantees that, after n nodes, each id from 1 to n has been seen exactly once, so
    // later lookups in position always find a listed node.
    if (id < 1 || id > n) {
      reject(idArg, [&] {
        return "id " + text(static_cast<long long>(id)) + " is outside 1.." +
               text(static_cast<long long>(n)) +
               " (the ids must number the nodes of the tree from 1)";
      });
      return false;
    }
    if (position[id] >= 0) {
      reject(idArg, [&] { return "id " + text(static_cast<long long>(id)) + " appears twice"; });
      return false;
    }
    // The cast needs n to fit an int, which checkTreeShapes ensures for checkedTree. Ids {1, 3, 2}
    // give position[1] = 0, position[3] = 1 and position[2] = 2.
    position[id] = static_cast<int>(p);
    nodeIds[p] = id;
  }
  // Reads the first node without a test, so n must be at least 1.
  if (nodeIds[0] != 1) {
    reject(idArg, [&] {
      return "the root, node 1, must be listed first (the first id is " +
             text(static_cast<long long>(nodeIds[0])) + ")";
    });
    return false;
  }

  int rootParent = 0;
  // NA is allowed through here because it is one of the two ways to mark the root; both end up as
  // 0 in parentIds.
  if (!wholeValue(parents, readParent, 0, parentArg, true, reject, rootParent)) return false;
  if (rootParent != NA_INTEGER && rootParent != 0) {
    reject(parentArg, [&] {
      return "the root's parent (element 1) must be 0 or NA, got " +
             text(static_cast<long long>(rootParent));
    });
    return false;
  }
  parentIds[0] = 0;
  // Children are counted only when the shape is checked.
  if (strictShape) std::fill(children, children + n + 1, 0);
  // Starts at 1 because the root was handled above. The loop needs position complete, which is why
  // the ids are read in a pass of their own.
  for (R_xlen_t p = 1; p < n; ++p) {
    const int child = nodeIds[p];
    auto node = [child] { return "node " + text(static_cast<long long>(child)); };
    int parent = 0;
    // NA is let through so that the next test can name the node instead of only the element's
    // place.
    if (!wholeValue(parents, readParent, p, parentArg, true, reject, parent)) return false;
    if (parent == NA_INTEGER) {
      reject(parentArg, [&] { return node() + " has parent NA; only the root has none"; });
      return false;
    }
    // A parent id below the child's rules out cycles: following parents strictly lowers the id
    // until it reaches node 1. It also keeps parent within 1..n, so it can index position and
    // children.
    if (parent < 1 || parent >= child) {
      reject(parentArg, [&] {
        return node() + " has parent " + text(static_cast<long long>(parent)) +
               "; a parent must be a node with a smaller id";
      });
      return false;
    }
    // A smaller id does not imply an earlier place. With ids {1, 3, 2} and parents {0, 2, 1}, node
    // 3 sits at p = 1 but its parent 2 at position 2, so the tree is refused. Code walking the
    // list in order can rely on meeting parents first.
    if (position[parent] > p) {
      reject(parentArg, [&] {
        return node() + " is listed before its parent " + text(static_cast<long long>(parent));
      });
      return false;
    }
    parentIds[p] = parent;
    if (strictShape) ++children[parent];
  }
  // The quiet form ends here, which is why it can pass a null children pointer.
  if (!strictShape) return true;
  // Without this case a lone root would fail the later test with a message about zero children.
  if (n == 1) {
    reject(idArg, [] { return std::string("a single node is no tree: the root needs a child"); });
    return false;
  }
  for (R_xlen_t id = 1; id <= n; ++id) {
    const int count = children[id];
    if (count > 2) {
      reject(parentArg, [&] {
        return "node " + text(static_cast<long long>(id)) + " has " +
               text(static_cast<long long>(count)) + " children; a node divides into at most two";
      });
      return false;
    }
  }
  // Checked after the general limit, so a root with three children is reported as dividing into
  // too many, and one with two is reported here.
  if (children[1] != 1) {
    reject(parentArg, [&] {
      return "the root (node 1) has " + text(static_cast<long long>(children[1])) +
             " children; it must have exactly one";
    });
    return false;
  }
  return true;
}

// Copies the d x n observations into rows (sized by the caller); false when a value is infinite,
// or NA or NaN without allowMissing.
bool copyObservations(const numericReader& read, int d, int n, bool allowMissing, Matrix& rows) {
  bool clean = true;
  // p runs through the values in storage order, column by column, while rows is indexed by
  // component first. The value at p = i + j * d therefore lands in rows[i][j].
  R_xlen_t p = 0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < d; ++i, ++p) {
      const double value = read(p);
      // A bad value does not end the loop: everything is still copied and only the flag records
      // it. Once clean is false it stays false.
      clean = clean && (std::isfinite(value) || (allowMissing && std::isnan(value)));
      rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = value;
    }
  }
  return clean;
}

void requireNumeric(SEXP x, const argumentRef& arg, const char* kind) {
  if (!isNumeric(x)) {
    rejectArgument(
        arg, std::string("must be a numeric ") + kind + ", got an object of type " + typeName(x));
  }
}

std::string dimsText(const std::vector<long long>& dims) {
  std::string out;
  for (std::size_t i = 0; i < dims.size(); ++i) out += (i == 0 ? "" : " x ") + text(dims[i]);
  return out;
}

// The number of values of an object with these (non-negative) dimensions, or -1 when no R vector
// can be that long. Three sizes near the int limit overflow a 64-bit product (2^30 x 2^30 x 16
// wraps to 0), so the product is bounded before it is formed.
long long valueCount(const std::vector<long long>& dims) {
  // A zero is looked for first because it makes the count 0 however large the other sizes are, and
  // because the loop below divides by each size.
  if (std::find(dims.begin(), dims.end(), 0LL) != dims.end()) return 0;
  long long count = 1;
  for (long long d : dims) {
    // For positive whole numbers, count > max / d holds exactly when count * d would exceed max,
    // so the multiplication below cannot overflow.
    if (count > static_cast<long long>(R_XLEN_T_MAX) / d) return -1;
    count *= d;
  }
  return count;
}

// Shared by the matrix and array checks: type, then dim (when present or required), then length.
void checkShape(SEXP x, const argumentRef& arg, const std::vector<long long>& dims,
                bool requireDim) {
  const long long expected = valueCount(dims);
  if (expected < 0) {
    rejectArgument(arg, "sizes " + dimsText(dims) + " ask for more values than an R vector holds");
  }
  // NULL has neither a numeric type nor a dim attribute, so it must be accepted before those
  // checks, and only where zero values are expected and no dim is demanded.
  if (TYPEOF(x) == NILSXP && expected == 0 && !requireDim) return;
  const char* kind = dims.size() == 2 ? "matrix" : "array";
  requireNumeric(x, arg, kind);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim != R_NilValue) {
    std::vector<long long> actual;
    for (R_xlen_t i = 0; i < Rf_xlength(dim); ++i) actual.push_back(INTEGER_ELT(dim, i));
    // Compares the number of dimensions as well as their sizes, so a 2 x 3 x 1 array does not pass
    // for a 2 x 3 matrix.
    if (actual != dims) {
      rejectArgument(arg, "has dimensions " + dimsText(actual) + ", expected " + dimsText(dims));
    }
  } else if (requireDim) {
    rejectArgument(arg, "must be a " + dimsText(dims) + " matrix with a dim attribute");
  }
  // This is the deciding test for a plain vector without dim, which passes as a matrix when its
  // length is the product of the sizes.
  if (static_cast<long long>(Rf_xlength(x)) != expected) {
    rejectArgument(arg, "must hold " + dimsText(dims) + " = " + text(expected) + " values, got " +
                            text(static_cast<long long>(Rf_xlength(x))));
  }
}

}  // namespace

// Every refusal in these checks ends here. The tree number is added only when positive, so an
// argumentRef with the default tree = 0 produces a message about the whole argument.
void rejectArgument(const argumentRef& arg, const std::string& problem) {
  std::string message = std::string(arg.entry) + ": argument " + std::to_string(arg.position) +
                        " (" + arg.meaning + ")";
  if (arg.tree > 0) message += ", tree " + std::to_string(arg.tree);
  throw ArgumentError(message + ": " + problem);
}

int checkedCount(SEXP x, const argumentRef& arg, int minimum) {
  if (!isNumeric(x)) {
    rejectArgument(arg, "must be a single whole number, got an object of type " + typeName(x));
  }
  // The length is settled before element 0 is read, so an empty vector is refused here and never
  // reaches the reader.
  if (Rf_xlength(x) != 1) {
    rejectArgument(arg, "must be a single whole number, got " +
                            text(static_cast<long long>(Rf_xlength(x))) + " values");
  }
  const int value = wholeElement(x, numericReader(x), 0, arg, false);
  if (value < minimum) {
    rejectArgument(arg, "must be at least " + text(static_cast<long long>(minimum)) + ", got " +
                            text(static_cast<long long>(value)));
  }
  return value;
}

char checkedModeLetter(SEXP x, const argumentRef& arg) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) {
    rejectArgument(arg, "must be a single string");
  }
  // The element of a deferred string conversion (as.character(1)) is made on first access, an R
  // allocation.
  SEXP letter = rApi([x] { return STRING_ELT(x, 0); });
  // NA_STRING has to be compared by identity: its characters are "NA", so reading them would yield
  // the letter N as if it had been given.
  if (letter == NA_STRING || R_CHAR(letter)[0] == '\0') {
    rejectArgument(arg, "must be a non-empty string, not NA");
  }
  return R_CHAR(letter)[0];
}

void checkMatrixShape(SEXP x, const argumentRef& arg, int rows, int cols, bool requireDim) {
  // The braces widen both ints to long long, the type in which checkShape forms and compares the
  // sizes.
  checkShape(x, arg, {rows, cols}, requireDim);
}

void checkArrayShape(SEXP x, const argumentRef& arg, int d1, int d2, int d3) {
  checkShape(x, arg, {d1, d2, d3}, false);
}

void checkVectorShape(SEXP x, const argumentRef& arg, R_xlen_t length) {
  // A negative length means any length, so NULL passes then too; a caller that needs at least one
  // value must test for it, as checkTreeShapes does.
  if (TYPEOF(x) == NILSXP && length <= 0) return;
  requireNumeric(x, arg, "vector");
  if (length >= 0 && Rf_xlength(x) != length) {
    rejectArgument(arg, "must hold " + text(static_cast<long long>(length)) + " values, got " +
                            text(static_cast<long long>(Rf_xlength(x))));
  }
}

void checkFiniteEntries(SEXP x, const argumentRef& arg, int rows, int firstRow, int lastRow,
                        bool probabilities) {
  if (rows <= 0 || TYPEOF(x) == NILSXP) return;
  // The column count comes from the length, so x should already have passed a shape check with the
  // same number of rows.
  const R_xlen_t cols = Rf_xlength(x) / rows;
  for (R_xlen_t j = 0; j < cols; ++j) {
    // firstRow and lastRow are 0-based and both included; the message adds 1 for the user. If
    // lastRow is below firstRow, nothing is checked.
    for (int i = firstRow; i <= lastRow; ++i) {
      // The row count is widened before the multiplication because the offset of a late column can
      // exceed the int range.
      const double value = numericElement(x, i + static_cast<R_xlen_t>(rows) * j);
      const bool bad = !std::isfinite(value) || (probabilities && value < 0.0);
      if (!bad) continue;
      rejectArgument(arg, "entry [" + text(static_cast<long long>(i) + 1) + ", " +
                              text(static_cast<long long>(j) + 1) + "] is " + text(value) +
                              (probabilities ? "; probabilities must be finite and not negative"
                                             : "; values must be finite"));
    }
  }
}

void checkWholeNumbers(SEXP x, const argumentRef& arg, int low, int high) {
  if (TYPEOF(x) == NILSXP) return;
  // No output buffer is given, so this only checks; the throwing form makes the returned flag
  // irrelevant.
  wholeNumbersIn(x, numericReader(x), Rf_xlength(x), arg, low, high, throwingReject{}, nullptr);
}

void checkSymmetricSlices(SEXP x, const argumentRef& arg, int d, int slices) {
  // Computed in R_xlen_t, since d * d may not fit an int.
  const R_xlen_t size = static_cast<R_xlen_t>(d) * d;
  for (int s = 0; s < slices; ++s) {
    for (int i = 0; i < d; ++i) {
      // Starting at i + 1 visits each off-diagonal pair once and leaves out the diagonal, which
      // has no partner.
      for (int j = i + 1; j < d; ++j) {
        const double a = numericElement(x, i + static_cast<R_xlen_t>(d) * j + size * s);
        const double b = numericElement(x, j + static_cast<R_xlen_t>(d) * i + size * s);
        // The tolerance is relative to the larger magnitude: 100 and 100.0000005 pass, since 5e-7
        // is within 1e-6, whereas 0 and 1e-12 do not. Two zeros pass because the comparison
        // includes equality. A NaN makes the comparison false and is therefore refused.
        if (std::fabs(a - b) <= 1e-8 * std::max(std::fabs(a), std::fabs(b))) continue;
        rejectArgument(arg, "slice " + text(static_cast<long long>(s) + 1) +
                                " is not symmetric: entry [" + text(static_cast<long long>(i) + 1) +
                                ", " + text(static_cast<long long>(j) + 1) + "] is " + text(a) +
                                " but [" + text(static_cast<long long>(j) + 1) + ", " +
                                text(static_cast<long long>(i) + 1) + "] is " + text(b));
      }
    }
  }
}

void checkTreeShapes(SEXP ids, SEXP parents, const argumentRef& idArg,
                     const argumentRef& parentArg) {
  checkVectorShape(ids, idArg, -1);
  const R_xlen_t n = Rf_xlength(ids);
  // NULL ids get past the vector check and have length 0, so they are stopped here. The value
  // checks depend on this, as they read the first node unconditionally.
  if (n == 0) rejectArgument(idArg, "the tree has no nodes");
  // Node ids and list positions are kept as int, so n must fit one.
  if (n > 2147483647) rejectArgument(idArg, "too many nodes");
  checkVectorShape(parents, parentArg, n);
}

void checkedTree(SEXP ids, SEXP parents, const argumentRef& idArg, const argumentRef& parentArg,
                 bool strictShape, IntVector& nodeIds, IntVector& parentIds) {
  checkTreeShapes(ids, parents, idArg, parentArg);
  const R_xlen_t n = Rf_xlength(ids);
  // Sized before the values are checked, so after a throw the two vectors hold only partial
  // results and must not be used.
  nodeIds.assign(static_cast<std::size_t>(n), 0);
  parentIds.assign(static_cast<std::size_t>(n), 0);
  // Both are filled by treeValues before they are read.
  scratchArray<int> position(static_cast<std::size_t>(n) + 1);
  // Without strictShape no children are counted, so no space is asked for.
  scratchArray<int> children(strictShape ? static_cast<std::size_t>(n) + 1 : 0);
  treeValues(ids, parents, numericReader(ids), numericReader(parents), n, idArg, parentArg,
             strictShape, throwingReject{}, nodeIds.data(), parentIds.data(), position.data(),
             children.data());
}

bool treeValuesPass(const numericReader& ids, const numericReader& parents, R_xlen_t n,
                    int* nodeIds, int* parentIds, int* position) {
  const argumentRef none{"", 0, ""};
  // The R objects are replaced by R_NilValue because only the messages use them, and quietReject
  // never builds one. The caller must have run the shape checks first, so that n is at least 1 and
  // both readers cover n values.
  return treeValues(R_NilValue, R_NilValue, ids, parents, n, none, none, false, quietReject{},
                    nodeIds, parentIds, position, nullptr);
}

IntMatrix checkedPairMarginalIndex(SEXP x, const argumentRef& arg, int k, int c) {
  checkMatrixShape(x, arg, k, k);
  checkWholeNumbers(x, arg, 1, c);
  const IntMatrix index = subEl(RGETMATINT(x, k, k), 1);
  for (int r = 0; r < k; ++r) {
    // Sorts a copy, since the order within a row is free and the index is returned as given. For k
    // = 2, row 0 may be {1, 0}: sorted it is {0, 1}, matching r * k + j. Comparing sorted values
    // also catches duplicates, because a repeated pair leaves another one out.
    IntVector row = index[static_cast<std::size_t>(r)];
    std::sort(row.begin(), row.end());
    for (int j = 0; j < k; ++j) {
      if (row[static_cast<std::size_t>(j)] == r * k + j) continue;
      rejectArgument(arg, "row " + text(static_cast<long long>(r) + 1) +
                              " must hold the pair indices " +
                              text(static_cast<long long>(r) * k + 1) + ".." +
                              text(static_cast<long long>(r) * k + k) +
                              " (the pairs whose first child is in state " +
                              text(static_cast<long long>(r) + 1) + ")");
    }
  }
  return index;
}

IntVector checkedPairPermutation(SEXP x, const argumentRef& arg, int k, int c) {
  checkVectorShape(x, arg, c);
  checkWholeNumbers(x, arg, 1, c);
  const IntVector permutation = subEl(RGETVECTINT(x, c), 1);
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) {
      // Reads positions up to k * k - 1, so c must be at least k * k.
      const int value = permutation[static_cast<std::size_t>(a * k + b)];
      // For k = 3, the pair (0, 1) is at index 1 and must map to 3, the index of (1, 0). Pairs
      // with equal states map to themselves.
      if (value == b * k + a) continue;
      rejectArgument(arg, "element " + text(static_cast<long long>(a) * k + b + 1) + " is " +
                              text(static_cast<long long>(value) + 1) + ", expected " +
                              text(static_cast<long long>(b) * k + a + 1) +
                              " (the pair with the two children swapped)");
    }
  }
  return permutation;
}

IntMatrix checkedPairTable(SEXP x, const argumentRef& arg, int k, int c) {
  checkMatrixShape(x, arg, c, 2, true);
  checkWholeNumbers(x, arg, 1, k);
  const IntMatrix table = RGETMATINT(x, c, 2);
  for (int m = 0; m < c; ++m) {
    const IntVector& row = table[static_cast<std::size_t>(m)];
    // Quotient and remainder undo a * k + b. For k = 3, m = 5 gives the states 1 and 2, so the row
    // must be (2, 3).
    if (row[0] == m / k + 1 && row[1] == m % k + 1) continue;
    rejectArgument(arg, "row " + text(static_cast<long long>(m) + 1) + " is (" +
                            text(static_cast<long long>(row[0])) + ", " +
                            text(static_cast<long long>(row[1])) + "), expected (" +
                            text(static_cast<long long>(m / k) + 1) + ", " +
                            text(static_cast<long long>(m % k) + 1) +
                            "): pair m holds the states of the first and the second child");
  }
  return table;
}

void checkListLength(SEXP x, const argumentRef& arg, int count) {
  // The type is tested first because an atomic vector of the right length would otherwise pass the
  // count.
  if (TYPEOF(x) != VECSXP) {
    rejectArgument(
        arg, "must be a list with one element per tree, got an object of type " + typeName(x));
  }
  if (Rf_xlength(x) != count) {
    rejectArgument(arg, "must have " + text(static_cast<long long>(count)) +
                            " elements (one per tree), got " +
                            text(static_cast<long long>(Rf_xlength(x))));
  }
}

Matrix checkedObservationMatrix(SEXP x, const argumentRef& arg, int d, int n, bool allowMissing) {
  checkMatrixShape(x, arg, d, n, true);
  // Checked and copied in one pass; the first bad value is then found again below for its message.
  const numericReader read(x);
  Matrix rows(static_cast<std::size_t>(d), RealVector(static_cast<std::size_t>(n)));
  if (copyObservations(read, d, n, allowMissing, rows)) return rows;
  // Reached only after a failed copy. The condition must stay the same as in copyObservations; if
  // it were looser, no value would be rejected and the bad matrix would be returned. With d = 0
  // the length is 0, so p % d is never evaluated.
  for (R_xlen_t p = 0; p < Rf_xlength(x); ++p) {
    const double value = read(p);
    if (std::isfinite(value) || (allowMissing && std::isnan(value))) continue;
    rejectArgument(arg, "entry [" + text(static_cast<long long>(p % d) + 1) + ", " +
                            text(static_cast<long long>(p / d) + 1) + "] is " + text(value) +
                            (allowMissing ? "; observations must not be infinite"
                                          : "; observations must be finite (no NA)"));
  }
  return rows;
}

bool observationsPass(const numericReader& x, int d, int n, Matrix& rows) {
  // Returns false for NA as well as infinite values. rows must already have d rows of n values,
  // since the copy writes by index and never grows them.
  return copyObservations(x, d, n, false, rows);
}

IntVector checkedSymbolCodes(SEXP x, const argumentRef& arg, int n, int m) {
  checkVectorShape(x, arg, n);
  IntVector codes(static_cast<std::size_t>(n));
  // Checks and stores in one pass. Codes stay 1-based, as R gave them.
  wholeNumbersIn(x, numericReader(x), n, arg, 1, m, throwingReject{}, codes.data());
  return codes;
}

bool symbolCodesPass(const numericReader& x, int n, int m, int* codes) {
  const argumentRef none{"", 0, ""};
  // As in treeValuesPass, the object and the argumentRef only fill parameters that the quiet form
  // never reads.
  return wholeNumbersIn(R_NilValue, x, n, none, 1, m, quietReject{}, codes);
}

}  // namespace quillon
