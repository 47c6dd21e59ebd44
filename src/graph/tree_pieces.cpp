#include "graph/tree_pieces.h"

namespace quillon {

int piecesAtMost(int n, int most) {
  return n / (most / 8 + 1) + 1;
}

void treePieces(const flatTree& tree, int most, int* size, std::vector<treePiece>& pieces) {
  pieces.clear();
  const int n = tree.n;
  if (n <= most) return;
  // One pass up: every child's subtree is counted before its parent's, and checked to start
  // where a preorder puts it.
  for (int v = n; v >= 1; --v) {
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    if (a == 0) {
      size[v] = 1;
      continue;
    }
    if (a != v + 1 || (b != 0 && b != a + size[a])) return;
    size[v] = 1 + size[a] + (b == 0 ? 0 : size[b]);
  }
  const int least = most / 8;
  for (int v = 2; v <= n;) {
    const int s = size[v];
    if (s > most) {
      ++v;
      continue;
    }
    // The subtree is a piece, or stays whole in the top.
    if (s > least) pieces.push_back({v, v + s - 1});
    v += s;
  }
}

}  // namespace quillon
