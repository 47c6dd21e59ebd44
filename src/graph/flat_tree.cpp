#include "graph/flat_tree.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quillon {

namespace {

// Whether every node of ids first + 1 .. last has its parent among first .. itself - 1, so that
// the range is the subtree of first.
bool isSubtreeRange(const flatTree& tree, int first, int last) {
  for (int v = first + 1; v <= last; ++v) {
    const int p = tree.parent[v];
    if (p < first) return false;
  }
  return true;
}

// The split (flatTree::splitDivision) found going down from the root into the larger daughter's
// range at every division, the ranges read as in a preorder numbering, then checked.
void chooseSplit(flatTree& tree) {
  tree.splitDivision = 0;
  tree.splitEnd = 0;
  int v = 1, end = tree.n, best = 0, bestEnd = 0, bestSize = 0;
  for (;;) {
    while (tree.firstChild(v) != 0 && tree.secondChild(v) == 0) v = tree.firstChild(v);
    const int a = tree.firstChild(v);
    const int b = tree.secondChild(v);
    if (b == 0 || b > end) break;
    const int sizeA = b - a;
    const int sizeB = end - b + 1;
    if (std::min(sizeA, sizeB) > bestSize) {
      best = v;
      bestEnd = end;
      bestSize = std::min(sizeA, sizeB);
    }
    // A split inside the larger range leaves at most half of it to its smaller side.
    if (std::max(sizeA, sizeB) < 2 * bestSize) break;
    if (sizeA >= sizeB) {
      v = a;
      end = b - 1;
    } else {
      v = b;
    }
  }
  if (best == 0) return;
  const int a = tree.firstChild(best);
  const int b = tree.secondChild(best);
  if (isSubtreeRange(tree, a, b - 1) && isSubtreeRange(tree, b, bestEnd)) {
    tree.splitDivision = best;
    tree.splitEnd = bestEnd;
  }
}

}  // namespace

flatTree buildFlatTree(const IntVector& nodeIds, const IntVector& parentIds) {
  flatTree tree;
  sizeFlatTree(tree, nodeIds.size());
  fillFlatTree(tree, nodeIds, parentIds);
  return tree;
}

void sizeFlatTree(flatTree& tree, std::size_t n) {
  tree.n = static_cast<int>(n);
  tree.parent.resize(n + 1);
  tree.children.resize(2 * (n + 1));
  tree.rowIds.resize(n);
}

void fillFlatTree(flatTree& tree, const IntVector& nodeIds, const IntVector& parentIds) {
  const std::size_t n = nodeIds.size();
  if (n == 0 || parentIds.size() != n || static_cast<std::size_t>(tree.n) != n) {
    throw std::invalid_argument(
        "flat tree: the node and parent lists must be non-empty and of the tree's length");
  }
  std::fill(tree.parent.begin(), tree.parent.end(), -1);
  std::copy(nodeIds.begin(), nodeIds.end(), tree.rowIds.begin());
  for (std::size_t row = 0; row < n; ++row) {
    const int v = nodeIds[row];
    if (v < 1 || static_cast<std::size_t>(v) > n || tree.parent[v] != -1) {
      throw std::invalid_argument("flat tree: node ids must be 1.." + std::to_string(n) +
                                  ", each once");
    }
    const int p = row == 0 ? 0 : parentIds[row];
    if (row != 0 && (p < 1 || p >= v)) {
      throw std::invalid_argument("flat tree: node " + std::to_string(v) +
                                  " needs a parent with a smaller id");
    }
    tree.parent[v] = p;
  }
  linkChildren(tree);
}

void linkChildren(flatTree& tree) {
  std::fill(tree.children.begin(), tree.children.end(), 0);
  // Children are filled in id order, so the first slot always holds the smaller id.
  for (int v = 2; v <= tree.n; ++v) {
    const int p = tree.parent[v];
    if (p == 0) continue;
    int* slots = &tree.children[2 * static_cast<std::size_t>(p)];
    if (slots[0] == 0) {
      slots[0] = v;
    } else if (slots[1] == 0) {
      slots[1] = v;
    } else {
      throw std::invalid_argument("flat tree: node " + std::to_string(p) +
                                  " has more than two children");
    }
  }
  chooseSplit(tree);
}

}  // namespace quillon
