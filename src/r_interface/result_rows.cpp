#include "r_interface/result_rows.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "numeric/parallel.h"
#include "r_interface/conversions.h"
#include "r_interface/list_paths.h"

namespace quillon {

namespace {

// Replaces distinct rows by their ranks among all of them.
void rankRows(const char* entry, const emData& data, resultRows& out) {
  std::vector<int> sorted;
  sorted.reserve(static_cast<std::size_t>(out.total));
  for (std::size_t t = 0; t < out.of.size(); ++t) {
    sorted.insert(sorted.end(), out.of[t], out.of[t] + data.trees[t].n);
  }
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    reject(entry, "trees$rows", "must hold distinct rows");
  }
  out.ranks.resize(out.of.size());
  for (std::size_t t = 0; t < out.of.size(); ++t) {
    const int n = data.trees[t].n;
    out.ranks[t].resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), out.of[t][i]);
      out.ranks[t][static_cast<std::size_t>(i)] = static_cast<int>(at - sorted.begin()) + 1;
    }
    out.of[t] = out.ranks[t].data();
  }
}

}  // namespace

resultRows checkedResultRows(const char* entry, SEXP trees, const emData& data) {
  resultRows out;
  SEXP rows = listElement(trees, "rows");
  if (rows == R_NilValue) return out;
  const R_xlen_t count = static_cast<R_xlen_t>(data.trees.size());
  if (TYPEOF(rows) != VECSXP || Rf_xlength(rows) != count) {
    reject(entry, "trees$rows", "must be a list with one element per tree, as trees$parent");
  }
  out.of.resize(data.trees.size());
  for (R_xlen_t t = 0; t < count; ++t) {
    SEXP x = VECTOR_ELT(rows, t);
    const int n = data.trees[static_cast<std::size_t>(t)].n;
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != n) {
      reject(entry, item("trees$rows", t),
             "must be an integer vector of " + std::to_string(n) + " rows, one per node");
    }
    // An ALTREP vector (a compact sequence) is expanded here, on R's thread.
    rApi([x] {
      INTEGER(x);
      return x;
    });
    out.of[static_cast<std::size_t>(t)] = INTEGER(x);
    out.total += n;
  }
  SEXP rank = listElement(trees, "rank_rows");
  const bool ranked = rank != R_NilValue;
  if (ranked && (TYPEOF(rank) != LGLSXP || Rf_xlength(rank) != 1 || LOGICAL_ELT(rank, 0) != 1)) {
    reject(entry, "trees$rank_rows", "must be TRUE when given");
  }
  // Rows in range, as many as there are nodes, all claimed: then each is claimed once.
  const R_xlen_t total = out.total;
  std::unique_ptr<std::atomic<char>[]> claimed(
      new std::atomic<char>[static_cast<std::size_t>(total)]());
  const std::string refusal = "must hold rows from 1 to " +
                              std::to_string(static_cast<long long>(total)) +
                              ", each of them once over all trees";
  std::atomic<bool> beyond{false};
  parallelFor(static_cast<int>(count), threadCount(), [&](int t, int) {
    const int* r = out.of[static_cast<std::size_t>(t)];
    const int n = data.trees[static_cast<std::size_t>(t)].n;
    for (int i = 0; i < n; ++i) {
      if (r[i] < 1 || (r[i] > total && !ranked)) reject(entry, "trees$rows", refusal);
      if (r[i] > total) {
        beyond.store(true, std::memory_order_relaxed);
      } else {
        claimed[static_cast<std::size_t>(r[i] - 1)].store(1, std::memory_order_relaxed);
      }
    }
  });
  if (beyond.load()) {
    rankRows(entry, data, out);
    return out;
  }
  constexpr R_xlen_t kChunk = R_xlen_t{1} << 16;
  parallelFor(static_cast<int>((total + kChunk - 1) / kChunk), threadCount(), [&](int c, int) {
    const R_xlen_t end = std::min(total, (c + R_xlen_t{1}) * kChunk);
    for (R_xlen_t r = c * kChunk; r < end; ++r) {
      if (claimed[static_cast<std::size_t>(r)].load(std::memory_order_relaxed) == 0) {
        reject(entry, "trees$rows", refusal);
      }
    }
  });
  return out;
}

namespace {

bool plainIds(SEXP x) {
  return (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) && ATTRIB(x) == R_NilValue;
}

// The values of an id vector, an ALTREP one (a compact sequence) expanded on R's thread.
const void* idValues(SEXP x) {
  rApi([x] {
    if (TYPEOF(x) == INTSXP)
      INTEGER(x);
    else
      REAL(x);
    return x;
  });
  return TYPEOF(x) == INTSXP ? static_cast<const void*>(INTEGER(x))
                             : static_cast<const void*>(REAL(x));
}

template <typename T>
void scatterIds(const T* ids, const int* rows, int n, T* column) {
  for (int i = 0; i < n; ++i) column[static_cast<std::size_t>(rows[i] - 1)] = ids[i];
}

template <typename T>
void fillRows(T id, const int* rows, int n, T* column) {
  for (int i = 0; i < n; ++i) column[static_cast<std::size_t>(rows[i] - 1)] = id;
}

}  // namespace

keyColumns newKeyColumns(const char* entry, SEXP trees, const resultRows& rows, const emData& data,
                         SEXP list, R_xlen_t at) {
  keyColumns out;
  SEXP keys = listElement(trees, "keys");
  if (keys == R_NilValue || !rows.given()) return out;
  const std::string path = "trees$keys";
  if (TYPEOF(keys) != VECSXP) reject(entry, path, "must be a list(tree, node)");
  SEXP tree = listElement(keys, "tree");
  SEXP node = listElement(keys, "node");
  const R_xlen_t count = static_cast<R_xlen_t>(data.trees.size());
  if (!plainIds(tree) || Rf_xlength(tree) != count) {
    reject(entry, member(path, "tree"),
           "must be an integer or double vector with one id per tree, without attributes");
  }
  if (TYPEOF(node) != VECSXP || Rf_xlength(node) != count) {
    reject(entry, member(path, "node"), "must be a list with one element per tree");
  }
  const SEXPTYPE nodeType = TYPEOF(VECTOR_ELT(node, 0));
  out.nodeIds.resize(data.trees.size());
  for (R_xlen_t t = 0; t < count; ++t) {
    SEXP x = VECTOR_ELT(node, t);
    const int n = data.trees[static_cast<std::size_t>(t)].n;
    if (!plainIds(x) || TYPEOF(x) != nodeType || Rf_xlength(x) != n) {
      reject(entry, item(member(path, "node"), t),
             "must be a vector of " + std::to_string(n) +
                 " ids without attributes, one per node, of the type of the first tree's");
    }
    out.nodeIds[static_cast<std::size_t>(t)] = idValues(x);
  }
  out.treeIds = idValues(tree);
  static const char* const names[] = {"tree", "node"};
  SEXP columns = protectedNamedList(names, 2);
  SET_VECTOR_ELT(list, at, columns);
  Rf_unprotect(1);
  out.given = true;
  out.treeType = TYPEOF(tree);
  out.nodeType = nodeType;
  out.treeColumn = newResultColumn(columns, 0, out.treeType, rows.total);
  out.nodeColumn = newResultColumn(columns, 1, nodeType, rows.total);
  out.rows = &rows;
  out.data = &data;
  return out;
}

void keyColumns::write(int tree) const {
  if (given) write(tree, 0, data->trees[static_cast<std::size_t>(tree)].n);
}

void keyColumns::write(int tree, int from, int count) const {
  if (!given) return;
  const std::size_t i = static_cast<std::size_t>(tree);
  const std::size_t f = static_cast<std::size_t>(from);
  const int* r = rows->of[i] + f;
  if (treeType == INTSXP) {
    fillRows(static_cast<const int*>(treeIds)[i], r, count, static_cast<int*>(treeColumn));
  } else {
    fillRows(static_cast<const double*>(treeIds)[i], r, count, static_cast<double*>(treeColumn));
  }
  if (nodeType == INTSXP) {
    scatterIds(static_cast<const int*>(nodeIds[i]) + f, r, count, static_cast<int*>(nodeColumn));
  } else {
    scatterIds(static_cast<const double*>(nodeIds[i]) + f, r, count,
               static_cast<double*>(nodeColumn));
  }
}

void* newResultColumn(SEXP list, R_xlen_t at, SEXPTYPE type, R_xlen_t length) {
  SEXP x = rApi([type, length] { return Rf_allocVector(type, length); });
  SET_VECTOR_ELT(list, at, x);
  // Left to small pages: workers write these columns at once, and their faults of fresh huge
  // pages queue behind each other far longer than those of small pages.
  return type == INTSXP ? static_cast<void*>(INTEGER(x)) : static_cast<void*>(REAL(x));
}

}  // namespace quillon
