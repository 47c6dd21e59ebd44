#include "r_interface/fit_arguments.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "learning/composite_family.h"
#include "numeric/node_runs.h"
#include "numeric/parallel.h"
#include "numeric/scratch_array.h"
#include "r_interface/boundary.h"
#include "r_interface/conversions.h"
#include "r_interface/covariate_arguments.h"
#include "r_interface/group_arguments.h"

namespace quillon {

namespace {

bool isNumeric(SEXP x) {
  return TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP;
}

// The values of a numeric object of exactly `length` values, all finite, or with allowMissing
// finite or NA (read as NaN; infinite values are still refused).
std::vector<double> numericValues(const char* entry, SEXP x, const std::string& path,
                                  R_xlen_t length, bool allowMissing) {
  if (!isNumeric(x)) reject(entry, path, "must be numeric");
  if (Rf_xlength(x) != length) {
    reject(entry, path,
           "must hold " + std::to_string(static_cast<long long>(length)) + " values, not " +
               std::to_string(static_cast<long long>(Rf_xlength(x))));
  }
  const numericReader read(x);
  std::vector<double> out(static_cast<std::size_t>(length));
  for (R_xlen_t i = 0; i < length; ++i) {
    const double value = read(i);
    if (!std::isfinite(value) && !(allowMissing && std::isnan(value))) {
      reject(entry, path,
             "value " + std::to_string(static_cast<long long>(i) + 1) +
                 (allowMissing ? " is infinite" : " is not a finite number"));
    }
    out[static_cast<std::size_t>(i)] = std::isnan(value) ? NAN : value;
  }
  return out;
}

}  // namespace

std::vector<double> finiteValues(const char* entry, SEXP x, const std::string& path,
                                 R_xlen_t length) {
  return numericValues(entry, x, path, length, false);
}

namespace {

// An R matrix of rows x cols read into row-major order.
std::vector<double> rowMajor(const char* entry, SEXP x, const std::string& path, int rows,
                             int cols) {
  requireDim(entry, x, path, {rows, cols});
  const std::vector<double> byColumn =
      finiteValues(entry, x, path, static_cast<R_xlen_t>(rows) * cols);
  std::vector<double> out(byColumn.size());
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      out[static_cast<std::size_t>(i) * cols + j] =
          byColumn[i + static_cast<std::size_t>(rows) * j];
    }
  }
  return out;
}

void requireProbabilities(const char* entry, const std::vector<double>& x,
                          const std::string& path) {
  for (double v : x) {
    if (v < 0.0) reject(entry, path, "has a negative probability");
  }
}

std::string text(const char* entry, SEXP x, const std::string& path) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
    reject(entry, path, "must be a single string");
  }
  return R_CHAR(STRING_ELT(x, 0));
}

double number(const char* entry, SEXP x, const std::string& path, double minimum) {
  const std::vector<double> v = finiteValues(entry, x, path, 1);
  if (v[0] < minimum) reject(entry, path, "must be at least " + std::to_string(minimum));
  return v[0];
}

int wholeNumber(const char* entry, SEXP x, const std::string& path, int minimum) {
  const double v = number(entry, x, path, minimum);
  if (v != std::floor(v) || v > 2147483647.0) reject(entry, path, "must be a whole number");
  return static_cast<int>(v);
}

// "a" or "b", every registered family.
std::string familyChoices() {
  const std::vector<std::string>& names = familyNames();
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
  }
  return out;
}

// The width of a family's measurements: the columns of its first block in `blocks`, the list at
// path that holds them.
int blockWidth(const char* entry, SEXP blocks, const std::string& path, const std::string& family,
               int k) {
  if (TYPEOF(blocks) != VECSXP) reject(entry, path, "must be a list");
  const char* first = layoutOf(family).blocks.front().name;
  SEXP source = required(entry, blocks, path, first);
  SEXP dim = Rf_getAttrib(source, R_DimSymbol);
  if (dim == R_NilValue || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
      INTEGER_ELT(dim, 0) != k || INTEGER_ELT(dim, 1) < 1) {
    reject(entry, member(path, first),
           "must be a matrix with one row per state (" + std::to_string(k) + ")");
  }
  return INTEGER_ELT(dim, 1);
}

// Appends a family's parameters, read from its blocks in `blocks` (at path), to emission: the
// blocks one after the other, each state's part row after row.
void appendBlocks(const char* entry, SEXP blocks, const std::string& path,
                  const modelShape::part& part, int k, std::vector<double>& emission) {
  const int width = part.width;
  for (const parameterBlock& block : layoutOf(part.family).blocks) {
    const std::string at = member(path, block.name);
    SEXP x = required(entry, blocks, path, block.name);
    if (!block.perState) {
      const std::vector<double> values = rowMajor(entry, x, at, k, width);
      if (block.probabilities) requireProbabilities(entry, values, at);
      emission.insert(emission.end(), values.begin(), values.end());
      continue;
    }
    requireDim(entry, x, at, {width, width, k});
    const std::vector<double> raw =
        finiteValues(entry, x, at, static_cast<R_xlen_t>(width) * width * k);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t start = emission.size();
    emission.resize(start + raw.size());
    for (std::size_t s = 0; s < static_cast<std::size_t>(k); ++s) {
      for (std::size_t i = 0; i < w; ++i) {
        for (std::size_t j = 0; j < w; ++j) {
          emission[start + (s * w + i) * w + j] = raw[i + w * j + w * w * s];
        }
      }
    }
  }
}

// Rows from..to - 1 of the columns (from 0) of an n-row matrix, node after node into out (sized
// for all n rows), NaN where missing; false at an infinite value, whose position in the matrix
// goes to `bad`.
bool chosenColumnRows(const numericReader& read, R_xlen_t n, const std::vector<int>& columns,
                      R_xlen_t from, R_xlen_t to, double* out, R_xlen_t& bad) {
  const std::size_t width = columns.size();
  for (std::size_t j = 0; j < width; ++j) {
    const R_xlen_t first = n * columns[j];
    for (R_xlen_t v = from; v < to; ++v) {
      const double value = read(first + v);
      if (std::isinf(value)) {
        bad = first + v;
        return false;
      }
      out[static_cast<std::size_t>(v) * width + j] = std::isnan(value) ? NAN : value;
    }
  }
  return true;
}

// Whether x is a matrix of n rows with every one of the columns.
bool holdsColumns(SEXP x, R_xlen_t n, const std::vector<int>& columns) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (!isNumeric(x) || dim == R_NilValue || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
      INTEGER_ELT(dim, 0) != n) {
    return false;
  }
  return *std::max_element(columns.begin(), columns.end()) < INTEGER_ELT(dim, 1);
}

// One tree's measurements of a family: a (width * values per column) x n matrix, or n symbol
// codes; NA is missing. With columns, the chosen columns of an n-row matrix instead.
scratchArray<double> treeValues(const char* entry, SEXP x, const std::string& path,
                                const modelShape::part& part, R_xlen_t n,
                                const std::vector<int>& columns) {
  const familyLayout& layout = layoutOf(part.family);
  const int width = part.width * layout.valuesPerColumn;
  if (!columns.empty()) {
    if (!holdsColumns(x, n, columns)) {
      reject(entry, path,
             "must be a numeric matrix of " + std::to_string(static_cast<long long>(n)) +
                 " rows holding the columns trees$columns names");
    }
    scratchArray<double> out(static_cast<std::size_t>(n) * columns.size());
    R_xlen_t bad = 0;
    if (!chosenColumnRows(numericReader(x), n, columns, 0, n, out.data(), bad)) {
      reject(entry, path,
             "value " + std::to_string(static_cast<long long>(bad) + 1) + " is infinite");
    }
    return out;
  }
  if (!layout.codes) {
    requireDim(entry, x, path, {width, static_cast<int>(n)});
    return scratchArray<double>(
        numericValues(entry, x, path, static_cast<R_xlen_t>(width) * n, true));
  }
  scratchArray<double> out(numericValues(entry, x, path, n, true));
  for (double code : out) {
    if (!std::isnan(code) && (code != std::floor(code) || code < 1.0 || code > width)) {
      reject(entry, path, "symbol codes must be whole numbers from 1 to " + std::to_string(width));
    }
  }
  return out;
}

// The family of the measurements read from the trees at path, one set per part. A part's own
// refusal (a value outside its support) names which element of every tree's obs it read.
std::shared_ptr<const measurementFamily> preparedFamily(const char* entry, const std::string& path,
                                                        const modelShape& shape,
                                                        std::vector<measurements> read) {
  if (!shape.composite()) {
    return prepareFamily(shape.parts.front().family, shape.k, std::move(read.front()));
  }
  std::vector<std::unique_ptr<const measurementFamily>> parts;
  for (std::size_t i = 0; i < shape.parts.size(); ++i) {
    try {
      parts.push_back(prepareFamily(shape.parts[i].family, shape.k, std::move(read[i])));
    } catch (const std::invalid_argument& e) {
      reject(entry, member(path, "obs"),
             "element " + std::to_string(i + 1) + " of a tree: " + e.what());
    }
  }
  return prepareComposite(std::move(parts));
}

// trees$columns, when given: the columns (counted from 1) of every tree's obs, an n-row matrix,
// that hold the measurements of a family of one value per column; returned counted from 0.
std::vector<int> checkedColumns(const char* entry, SEXP trees, const std::string& path,
                                const modelShape& shape) {
  SEXP x = listElement(trees, "columns");
  if (x == R_NilValue) return {};
  const std::string at = member(path, "columns");
  const familyLayout& layout = layoutOf(shape.parts.front().family);
  if (shape.composite() || layout.codes || layout.valuesPerColumn != 1) {
    reject(entry, at, "applies to one family of one value per measurement column only");
  }
  const std::vector<double> values = finiteValues(entry, x, at, shape.parts.front().width);
  std::vector<int> out;
  for (double v : values) {
    if (v != std::floor(v) || v < 1.0 || v > 2147483647.0) {
      reject(entry, at, "must hold column numbers from 1");
    }
    out.push_back(static_cast<int>(v) - 1);
  }
  return out;
}

// The values each node of a part has: its measurements, or one symbol code.
R_xlen_t valuesPerNode(const modelShape::part& part) {
  const familyLayout& layout = layoutOf(part.family);
  return layout.codes ? 1 : part.width * layout.valuesPerColumn;
}

// Per tree, its parents and one reader per part of its measurements.
struct treeReaders {
  R_xlen_t n;
  numericReader parent;
  std::vector<numericReader> parts;
};

// The readers of every tree when every vector has the shape checkedTrees wants and is in memory
// (not deferred by ALTREP); false otherwise.
bool treeReadersOf(const char* entry, SEXP parents, SEXP obs, const modelShape& shape,
                   const std::vector<int>& columns, std::vector<treeReaders>& out) {
  const R_xlen_t count = Rf_xlength(parents);
  const R_xlen_t partCount = static_cast<R_xlen_t>(shape.parts.size());
  out.reserve(static_cast<std::size_t>(count));
  try {
    for (R_xlen_t t = 0; t < count; ++t) {
      SEXP p = VECTOR_ELT(parents, t);
      if (!isNumeric(p) || Rf_xlength(p) < 1 || Rf_xlength(p) > 2147483646) return false;
      const R_xlen_t n = Rf_xlength(p);
      SEXP x = VECTOR_ELT(obs, t);
      if (shape.composite() && (TYPEOF(x) != VECSXP || Rf_xlength(x) != partCount)) return false;
      treeReaders& r = out.emplace_back(treeReaders{n, numericReader(p), {}});
      if (!r.parent.inMemory()) return false;
      for (R_xlen_t i = 0; i < partCount; ++i) {
        SEXP values = shape.composite() ? VECTOR_ELT(x, i) : x;
        const modelShape::part& part = shape.parts[static_cast<std::size_t>(i)];
        const familyLayout& layout = layoutOf(part.family);
        if (!isNumeric(values)) return false;
        if (!columns.empty()) {
          if (!holdsColumns(values, n, columns)) return false;
        } else if (!layout.codes) {
          requireDim(entry, values, "", {part.width * layout.valuesPerColumn, static_cast<int>(n)});
        }
        if (columns.empty() && Rf_xlength(values) != valuesPerNode(part) * n) {
          return false;
        }
        r.parts.emplace_back(values);
        if (!r.parts.back().inMemory()) return false;
      }
    }
  } catch (const ArgumentError&) {
    return false;
  }
  return true;
}

// Nodes from..to - 1 of one tree as checkedTrees reads them, on any thread, into the arrays
// sized for the whole tree; false, leaving the refusal to checkedTrees, when a value is refused.
bool readNodes(const treeReaders& r, const modelShape& shape, const std::vector<int>& columns,
               R_xlen_t from, R_xlen_t to, flatTree& tree,
               const std::vector<scratchArray<double>*>& values) {
  // Row i is node i + 1, so the tree is filled straight from the parents.
  for (R_xlen_t i = from; i < to; ++i) {
    const double v = r.parent(i);
    if (!std::isfinite(v) || v != std::floor(v) || v < 0.0 || v >= static_cast<double>(i + 1) ||
        (i == 0) != (v == 0.0)) {
      return false;
    }
    tree.parent[static_cast<std::size_t>(i) + 1] = static_cast<int>(v);
    tree.rowIds[static_cast<std::size_t>(i)] = static_cast<int>(i + 1);
  }
  if (!columns.empty()) {
    R_xlen_t bad = 0;
    return chosenColumnRows(r.parts.front(), r.n, columns, from, to, values.front()->data(), bad);
  }
  for (std::size_t part = 0; part < shape.parts.size(); ++part) {
    const bool codes = layoutOf(shape.parts[part].family).codes;
    const int width = shape.parts[part].width;
    const numericReader& read = r.parts[part];
    const R_xlen_t per = valuesPerNode(shape.parts[part]);
    double* out = values[part]->data();
    for (R_xlen_t i = from * per; i < to * per; ++i) {
      const double value = read(i);
      if (std::isinf(value)) return false;
      if (codes && !std::isnan(value) &&
          (value != std::floor(value) || value < 1.0 || value > width)) {
        return false;
      }
      out[static_cast<std::size_t>(i)] = std::isnan(value) ? NAN : value;
    }
  }
  return true;
}

// checkedTrees' reading of the trees on the workers, when treeReadersOf has them all; false when
// the trees must be read on this thread, which reports the first problem in tree order. The
// nodes are read in runs of a few ten thousand, so that a few large trees keep every thread busy;
// then each tree's children are linked.
bool readTreesInParallel(const char* entry, SEXP parents, SEXP obs, const modelShape& shape,
                         const std::vector<int>& columns, emData& data,
                         std::vector<measurements>& read) {
  std::vector<treeReaders> readers;
  if (!treeReadersOf(entry, parents, obs, shape, columns, readers)) return false;
  std::vector<std::size_t> sizes(readers.size());
  std::vector<std::vector<scratchArray<double>*>> values(readers.size());
  for (std::size_t t = 0; t < readers.size(); ++t) {
    const R_xlen_t n = readers[t].n;
    sizes[t] = static_cast<std::size_t>(n);
    sizeFlatTree(data.trees[t], static_cast<std::size_t>(n));
    data.trees[t].parent[0] = -1;
    for (std::size_t part = 0; part < read.size(); ++part) {
      scratchArray<double>& out = read[part].values[t];
      const R_xlen_t per = columns.empty() ? valuesPerNode(shape.parts[part])
                                           : static_cast<R_xlen_t>(columns.size());
      out.resize(static_cast<std::size_t>(n * per));
      values[t].push_back(&out);
    }
  }
  const std::vector<nodeRun> runs = nodeRuns(sizes);
  std::vector<char> passed(runs.size(), 0);
  parallelFor(static_cast<int>(runs.size()), threadCount(), [&](int item, int) {
    const nodeRun& r = runs[static_cast<std::size_t>(item)];
    passed[static_cast<std::size_t>(item)] =
        readNodes(readers[r.tree], shape, columns, static_cast<R_xlen_t>(r.from),
                  static_cast<R_xlen_t>(r.to), data.trees[r.tree], values[r.tree])
            ? 1
            : 0;
  });
  if (std::find(passed.begin(), passed.end(), 0) != passed.end()) return false;
  std::vector<char> linked(readers.size(), 0);
  parallelFor(static_cast<int>(readers.size()), threadCount(), [&](int item, int) {
    try {
      linkChildren(data.trees[static_cast<std::size_t>(item)]);
      linked[static_cast<std::size_t>(item)] = 1;
    } catch (const std::invalid_argument&) {
    }
  });
  return std::find(linked.begin(), linked.end(), 0) == linked.end();
}

}  // namespace

void requireDim(const char* entry, SEXP x, const std::string& path, const std::vector<int>& dims) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  std::string want;
  for (std::size_t i = 0; i < dims.size(); ++i) want += (i ? " x " : "") + std::to_string(dims[i]);
  if (dim == R_NilValue || TYPEOF(dim) != INTSXP ||
      Rf_xlength(dim) != static_cast<R_xlen_t>(dims.size())) {
    reject(entry, path, "must be a " + want + (dims.size() == 3 ? " array" : " matrix"));
  }
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (INTEGER_ELT(dim, static_cast<R_xlen_t>(i)) != dims[i]) {
      reject(entry, path, "must be a " + want + (dims.size() == 3 ? " array" : " matrix"));
    }
  }
}

int optionalWholeNumber(const char* entry, SEXP control, const char* name, int minimum,
                        int fallback) {
  SEXP x = listElement(control, name);
  return x == R_NilValue ? fallback : wholeNumber(entry, x, member("control", name), minimum);
}

bool optionalFlag(const char* entry, SEXP control, const char* name) {
  SEXP x = listElement(control, name);
  if (x == R_NilValue) return false;
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL_ELT(x, 0) == NA_LOGICAL) {
    reject(entry, member("control", name), "must be TRUE or FALSE");
  }
  return LOGICAL_ELT(x, 0) != 0;
}

std::vector<std::string> checkedFamilies(const char* entry, SEXP type) {
  if (TYPEOF(type) != STRSXP || Rf_xlength(type) < 1) {
    reject(entry, "control$type", "must be " + familyChoices() + ", or several of them");
  }
  const std::vector<std::string>& names = familyNames();
  const R_xlen_t count = Rf_xlength(type);
  std::vector<std::string> out;
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP name = STRING_ELT(type, i);
    if (name == NA_STRING || std::find(names.begin(), names.end(), R_CHAR(name)) == names.end()) {
      reject(entry, count == 1 ? "control$type" : item("control$type", i),
             "must be " + familyChoices());
    }
    out.emplace_back(R_CHAR(name));
  }
  return out;
}

modelShape modelSizes(const char* entry, SEXP model, const std::string& path,
                      const std::vector<std::string>& families) {
  if (TYPEOF(model) != VECSXP) reject(entry, path, "must be a list");
  SEXP init = required(entry, model, path, "init");
  if (!isNumeric(init) || Rf_xlength(init) < 2 || Rf_xlength(init) > 1000) {
    reject(entry, member(path, "init"), "must hold between 2 and 1000 probabilities");
  }
  modelShape shape;
  shape.k = static_cast<int>(Rf_xlength(init));
  if (families.size() == 1) {
    shape.parts.push_back(
        {families.front(), blockWidth(entry, model, path, families.front(), shape.k)});
    return shape;
  }
  const std::string partsPath = member(path, "parts");
  SEXP parts = required(entry, model, path, "parts");
  if (TYPEOF(parts) != VECSXP || Rf_xlength(parts) != static_cast<R_xlen_t>(families.size())) {
    reject(entry, partsPath,
           "must be a list of " + std::to_string(families.size()) +
               " lists of blocks, one per name in control$type");
  }
  for (std::size_t i = 0; i < families.size(); ++i) {
    const R_xlen_t at = static_cast<R_xlen_t>(i);
    shape.parts.push_back({families[i], blockWidth(entry, VECTOR_ELT(parts, at),
                                                   item(partsPath, at), families[i], shape.k)});
  }
  return shape;
}

emModel checkedModel(const char* entry, SEXP model, const std::string& path,
                     const modelShape& shape) {
  std::vector<std::string> families;
  for (const modelShape::part& part : shape.parts) families.push_back(part.family);
  const modelShape own = modelSizes(entry, model, path, families);
  bool same = own.k == shape.k;
  for (std::size_t i = 0; i < shape.parts.size(); ++i) {
    same = same && own.parts[i].width == shape.parts[i].width;
  }
  if (!same) {
    reject(entry, path, "has other sizes than the first model (states, measurements or symbols)");
  }
  const int k = shape.k;
  emModel out;
  out.init = finiteValues(entry, listElement(model, "init"), member(path, "init"), k);
  requireProbabilities(entry, out.init, member(path, "init"));
  out.seq =
      rowMajor(entry, required(entry, model, path, "trans_seq"), member(path, "trans_seq"), k, k);
  requireProbabilities(entry, out.seq, member(path, "trans_seq"));
  out.div = rowMajor(entry, required(entry, model, path, "trans_div"), member(path, "trans_div"), k,
                     k * k);
  requireProbabilities(entry, out.div, member(path, "trans_div"));
  readCoefficients(entry, model, path, k, out);
  if (!shape.composite()) {
    appendBlocks(entry, model, path, shape.parts.front(), k, out.emission);
    return out;
  }
  SEXP parts = listElement(model, "parts");
  for (std::size_t i = 0; i < shape.parts.size(); ++i) {
    const R_xlen_t at = static_cast<R_xlen_t>(i);
    appendBlocks(entry, VECTOR_ELT(parts, at), item(member(path, "parts"), at), shape.parts[i], k,
                 out.emission);
  }
  return out;
}

emData checkedTrees(const char* entry, SEXP trees, const std::string& path,
                    const modelShape& shape) {
  if (TYPEOF(trees) != VECSXP) reject(entry, path, "must be a list");
  SEXP parents = required(entry, trees, path, "parent");
  SEXP obs = required(entry, trees, path, "obs");
  if (TYPEOF(parents) != VECSXP || Rf_xlength(parents) < 1) {
    reject(entry, member(path, "parent"), "must be a list with one element per tree");
  }
  if (TYPEOF(obs) != VECSXP || Rf_xlength(obs) != Rf_xlength(parents)) {
    reject(entry, member(path, "obs"),
           "must be a list with one element per tree, as " + member(path, "parent"));
  }
  emData data;
  data.k = shape.k;
  const R_xlen_t count = Rf_xlength(parents);
  data.group = checkedTreeGroups(entry, trees, path, count, shape.groups);
  data.trees.resize(static_cast<std::size_t>(count));
  const R_xlen_t partCount = static_cast<R_xlen_t>(shape.parts.size());
  std::vector<measurements> values(shape.parts.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i].width = shape.parts[i].width;
    values[i].values.resize(static_cast<std::size_t>(count));
  }
  const std::vector<int> columns = checkedColumns(entry, trees, path, shape);
  const bool read = readTreesInParallel(entry, parents, obs, shape, columns, data, values);
  for (R_xlen_t t = 0; t < count && !read; ++t) {
    const std::string parentPath = item(member(path, "parent"), t);
    SEXP p = VECTOR_ELT(parents, t);
    if (!isNumeric(p) || Rf_xlength(p) < 1 || Rf_xlength(p) > 2147483646) {
      reject(entry, parentPath, "must be a non-empty integer vector");
    }
    const R_xlen_t n = Rf_xlength(p);
    const std::vector<double> parentValues = finiteValues(entry, p, parentPath, n);
    IntVector ids(static_cast<std::size_t>(n));
    IntVector parentIds(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
      const double v = parentValues[static_cast<std::size_t>(i)];
      if (v != std::floor(v) || v < 0.0 || v >= static_cast<double>(i + 1) ||
          (i == 0) != (v == 0.0)) {
        reject(entry, parentPath,
               "node " + std::to_string(static_cast<long long>(i) + 1) +
                   " must have a parent among the nodes before it (0 for the root, node 1 only)");
      }
      ids[static_cast<std::size_t>(i)] = static_cast<int>(i + 1);
      parentIds[static_cast<std::size_t>(i)] = static_cast<int>(v);
    }
    try {
      data.trees[static_cast<std::size_t>(t)] = buildFlatTree(ids, parentIds);
    } catch (const std::invalid_argument& e) {
      reject(entry, parentPath, e.what());
    }
    const std::string obsPath = item(member(path, "obs"), t);
    SEXP x = VECTOR_ELT(obs, t);
    if (!shape.composite()) {
      values.front().values[static_cast<std::size_t>(t)] =
          treeValues(entry, x, obsPath, shape.parts.front(), n, columns);
      continue;
    }
    if (TYPEOF(x) != VECSXP || Rf_xlength(x) != partCount) {
      reject(entry, obsPath,
             "must be a list of " + std::to_string(shape.parts.size()) +
                 " measurements, one per name in control$type");
    }
    for (R_xlen_t i = 0; i < partCount; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      values[at].values[static_cast<std::size_t>(t)] =
          treeValues(entry, VECTOR_ELT(x, i), item(obsPath, i), shape.parts[at], n, columns);
    }
  }
  data.family = preparedFamily(entry, path, shape, std::move(values));
  readTransitionCovariates(entry, trees, path, data);
  return data;
}

std::vector<emData> checkedTreeSets(const char* entry, SEXP trees, bool perStart, R_xlen_t starts,
                                    const modelShape& shape) {
  if (!perStart) return {checkedTrees(entry, trees, "trees", shape)};
  if (TYPEOF(trees) != VECSXP || Rf_xlength(trees) != starts) {
    reject(entry, "trees",
           "must be a list of " + std::to_string(static_cast<long long>(starts)) +
               " tree sets, one per start (control$trees_per_start is TRUE)");
  }
  std::vector<emData> sets;
  sets.reserve(static_cast<std::size_t>(starts));
  for (R_xlen_t i = 0; i < starts; ++i) {
    sets.push_back(checkedTrees(entry, VECTOR_ELT(trees, i), item("trees", i), shape));
  }
  return sets;
}

emControl checkedControl(const char* entry, SEXP control, std::vector<std::string>& families) {
  if (TYPEOF(control) != VECSXP) reject(entry, "control", "must be a list");
  emControl c;
  families = checkedFamilies(entry, required(entry, control, "control", "type"));
  const std::string division =
      text(entry, required(entry, control, "control", "division"), "control$division");
  if (division == "exchangeable") {
    c.division = divisionModel::exchangeable;
  } else if (division == "ordered") {
    c.division = divisionModel::ordered;
  } else if (division == "independent") {
    c.division = divisionModel::independent;
  } else {
    reject(entry, "control$division", "must be \"exchangeable\", \"ordered\" or \"independent\"");
  }
  const std::string covariance =
      text(entry, required(entry, control, "control", "covariance"), "control$covariance");
  if (covariance == "full") {
    c.covariance = covarianceModel::full;
  } else if (covariance == "diagonal") {
    c.covariance = covarianceModel::diagonal;
  } else if (covariance == "tied") {
    c.covariance = covarianceModel::tied;
  } else {
    reject(entry, "control$covariance", "must be \"full\", \"diagonal\" or \"tied\"");
  }
  c.tol = number(entry, required(entry, control, "control", "tol"), "control$tol", 0.0);
  c.maxIter =
      wholeNumber(entry, required(entry, control, "control", "max_iter"), "control$max_iter", 0);
  c.ridge = number(entry, required(entry, control, "control", "ridge"), "control$ridge", 0.0);
  c.verbose = optionalFlag(entry, control, "verbose");
  c.firstStart = optionalWholeNumber(entry, control, "first_start", 1, c.firstStart);
  c.firstIteration = optionalWholeNumber(entry, control, "first_iteration", 0, c.firstIteration);
  c.shared = checkedShared(entry, control);
  return c;
}

}  // namespace quillon
