// Pieces of a large tree for several threads: whole subtrees, each the id range [lo, hi] of a
// preorder numbering, that an upward sweep can walk apart from one another and from the rest of
// the tree (its top). A forest of a few large trees then spreads over the threads as evenly as one
// of many small trees, even when some threads run slower than others.
#pragma once

#include <vector>

#include "graph/flat_tree.h"

namespace quillon {

struct treePiece {
  int lo = 0;
  int hi = 0;
};

// Into `pieces`, in ascending ids: the subtrees of at most `most` nodes whose parent's subtree is
// larger, leaving to the top those of at most most / 8 nodes. None when the tree has at most
// `most` nodes or its ids are not a preorder (every node's first child right after it, its second
// right after the first's subtree). `size` is scratch for n + 1 counts; `pieces` must have room
// for piecesAtMost(n, most), so that nothing is allocated here.
void treePieces(const flatTree& tree, int most, int* size, std::vector<treePiece>& pieces);
int piecesAtMost(int n, int most);

}  // namespace quillon
