// The topology of one tree in node-indexed arrays, built once per call and shared by every pass
// over the tree. Ids are 1..n; index 0 of each array is unused.
#pragma once

#include <vector>

#include "numeric/nested_types.h"
#include "numeric/scratch_array.h"

namespace quillon {

struct flatTree {
  int n = 0;
  scratchArray<int> parent;    // parent[v], 0 for the root
  scratchArray<int> children;  // children[2v], children[2v + 1]: smaller and larger id, 0 = none
  scratchArray<int> rowIds;    // the node id of each row, in the caller's order
  // With covariates on transitions: the transition class of the step out of each node (the
  // covariate row its children's transitions read), its slot among slotClass, the tree's distinct
  // classes in ascending order. All empty without covariates: one class, one slot.
  scratchArray<int> transitionClass;
  scratchArray<int> transitionSlot;
  std::vector<int> slotClass;
  // A division whose daughters' subtrees are the id ranges [a, b - 1] and [b, splitEnd] (a < b
  // its daughters), as in a preorder numbering, chosen for the balance of the two: the upward
  // sweep walks them side by side, their chains of dependent messages overlapping. 0 when there
  // is none.
  int splitDivision = 0;
  int splitEnd = 0;

  int firstChild(int v) const { return children[2 * static_cast<std::size_t>(v)]; }
  int secondChild(int v) const { return children[2 * static_cast<std::size_t>(v) + 1]; }
  bool isLeaf(int v) const { return firstChild(v) == 0; }
  int classOf(int v) const { return transitionClass.size() == 0 ? 0 : transitionClass[v]; }
  int slotOf(int v) const { return transitionSlot.size() == 0 ? 0 : transitionSlot[v]; }
  int slots() const { return slotClass.empty() ? 1 : static_cast<int>(slotClass.size()); }
};

// nodeIds[0] is the root; the ids must be 1..n, each once, with every parent id smaller than its
// child's. Throws std::invalid_argument otherwise, or when a node has more than two children.
flatTree buildFlatTree(const IntVector& nodeIds, const IntVector& parentIds);

// The two halves of buildFlatTree, so that the arrays can be sized on one thread and filled on
// another: sizeFlatTree allocates for n nodes, fillFlatTree (which allocates nothing) checks and
// fills them.
void sizeFlatTree(flatTree& tree, std::size_t n);
void fillFlatTree(flatTree& tree, const IntVector& nodeIds, const IntVector& parentIds);
// The children of a sized tree whose parent array is filled (every parent id below its child's,
// 0 for the root); throws std::invalid_argument when a node has more than two children.
void linkChildren(flatTree& tree);

}  // namespace quillon
