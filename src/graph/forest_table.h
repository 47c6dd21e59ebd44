// The numbering of lineage trees read from a table: every row's parent row, found in its own
// tree, and the rows of every tree in depth-first preorder from its root, the two daughters of a
// division in the order of their ids. One pass over the whole forest, so that reading a table of
// 10^6 rows costs milliseconds.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

// Rows are 0-based. tree[u] is the tree of row u (0..trees-1); code[u] the code of its node id
// (0..width-1, equal codes for equal ids); parentCode[u] the code of its parent id, -1 for an
// id that is no node's; root[u] (0 or 1) whether u is a root, whose parent is not looked up;
// rank[u] its place in the order of the node ids (the lower rank is the first daughter).
struct forestInput {
  IntVector tree, code, parentCode, root, rank;
  int trees = 0;
  int width = 0;
};

struct forestTable {
  IntVector parent;   // the row of every row's parent in its tree, -1 for a root or none found
  IntVector twice;    // 1 where the row's node id is that of an earlier row of its tree
  IntVector rows;     // the rows reached from the roots, in preorder, tree after tree
  IntVector reached;  // per tree, the rows reached from its root; 0 for a tree not walked
  // per entry of rows, the place of its parent among its tree's entries, -1 for the root
  IntVector preorderParent;
};

// Walks the trees with exactly one root and no row of more than two children; rows on a cycle of
// parents are reached from no root, so a walked tree with fewer rows reached than it has holds a
// cycle or a row whose parent was not found. Throws std::invalid_argument for arrays of several
// lengths or a value outside its range.
forestTable buildForestTable(const forestInput& in);

}  // namespace quillon
