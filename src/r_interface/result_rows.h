// Per-node results of all trees laid out in the caller's row order: trees$rows, when given, holds
// per tree the 1-based row of every node in one result column of all nodes, so that the results
// are written where the caller wants them, by the workers that made them.
#pragma once

#include <vector>

#include "learning/exact_em_types.h"
#include "r_interface/r_api.h"

namespace quillon {

struct resultRows {
  std::vector<const int*> of;  // per tree, its nodes' rows counted from 1; empty when not given
  R_xlen_t total = 0;          // the nodes of all trees
  std::vector<std::vector<int>> ranks;  // the rows of `of`, when they are ranks made here
  bool given() const { return !of.empty(); }
};

// trees$rows of the trees in data: absent, or a list of one integer vector per tree, as long as
// the tree, together holding every row from 1 to the nodes of all trees once. With
// trees$rank_rows TRUE the rows may be any distinct positive rows (those a subset of the caller's
// rows keeps), and their ranks are used.
resultRows checkedResultRows(const char* entry, SEXP trees, const emData& data);

// The key columns of a result, tree and node, over all nodes in the rows given, for the workers
// to write with each tree's results (write on the worker that has the tree's rows in hand): all
// of a tree's rows, or `count` of them from its node index `from`.
struct keyColumns {
  bool given = false;
  SEXPTYPE treeType = INTSXP;
  SEXPTYPE nodeType = INTSXP;
  const void* treeIds = nullptr;
  std::vector<const void*> nodeIds;  // per tree
  void* treeColumn = nullptr;
  void* nodeColumn = nullptr;
  const resultRows* rows = nullptr;
  const emData* data = nullptr;
  void write(int tree) const;
  void write(int tree, int from, int count) const;
};

// trees$keys, when given with trees$rows: list(tree = one id per tree, node = per tree the ids of
// its nodes), plain integer or double vectors (the node ids of all trees of one type). Sets
// element `at` of the protected list `list` to list(tree, node), the two key columns; leaves it
// alone, and returns columns that are not given, when trees$keys is absent.
keyColumns newKeyColumns(const char* entry, SEXP trees, const resultRows& rows, const emData& data,
                         SEXP list, R_xlen_t at);

// A new vector of `length` values of R type `type` (INTSXP or REALSXP) for the workers to fill,
// stored as element `at` of the protected list `list`.
void* newResultColumn(SEXP list, R_xlen_t at, SEXPTYPE type, R_xlen_t length);

}  // namespace quillon
