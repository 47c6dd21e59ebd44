// The node-indexed topology refuses node lists it cannot index, and the split it chooses for the
// upward sweep holds the subtrees of the split's daughters.
#include "graph/flat_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "lineage_trees.h"
#include "test_support.h"

namespace quillon {
namespace {

TEST(BuildFlatTree, RefusesMalformedNodeLists) {
  struct Case {
    const char* name;
    IntVector nodeIds;
    IntVector parentIds;
  };
  const Case accepted = {"division below the root's child", {1, 2, 4, 3}, {0, 1, 2, 2}};
  EXPECT_NO_THROW(buildFlatTree(accepted.nodeIds, accepted.parentIds));
  const Case refused[] = {
      {"empty", {}, {}},
      {"lists of two lengths", {1, 2, 3}, {0, 1}},
      {"id 0", {1, 0, 2}, {0, 1, 1}},
      {"id above n", {1, 2, 4}, {0, 1, 2}},
      {"id twice", {1, 2, 2}, {0, 1, 1}},
      {"root not first", {2, 1, 3}, {1, 0, 1}},
      {"parent id equal to the child's", {1, 2, 3}, {0, 1, 3}},
      {"parent id larger than the child's", {1, 2, 3}, {0, 3, 1}},
      {"second root", {1, 2, 3}, {0, 1, 0}},
      {"three children", {1, 2, 3, 4, 5}, {0, 1, 2, 2, 2}},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(buildFlatTree(c.nodeIds, c.parentIds), std::invalid_argument) << c.name;
  }
}

// The ids of v's subtree, by walking the children.
IntVector subtreeOf(const flatTree& tree, int v) {
  IntVector out, todo = {v};
  while (!todo.empty()) {
    const int u = todo.back();
    todo.pop_back();
    out.push_back(u);
    for (int c : {tree.firstChild(u), tree.secondChild(u)}) {
      if (c != 0) todo.push_back(c);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

IntVector range(int first, int last) {
  IntVector out;
  for (int v = first; v <= last; ++v) out.push_back(v);
  return out;
}

TEST(BuildFlatTree, SplitRangesAreTheDaughtersSubtrees) {
  auto rng = quillon_test::seededEngine("BuildFlatTree.SplitRangesAreTheDaughtersSubtrees");
  int split = 0;
  for (const quillon_test::LineageTree& t :
       quillon_test::randomLineageTrees({3, 5, 9, 30, 120, 400}, rng)) {
    SCOPED_TRACE(t.name);
    IntVector parents(t.rows.size());
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      parents[i] = t.parents[static_cast<std::size_t>(t.rows[i]) - 1];
    }
    const flatTree tree = buildFlatTree(t.rows, parents);
    const int v = tree.splitDivision;
    if (v == 0) continue;
    ++split;
    const int a = tree.firstChild(v), b = tree.secondChild(v);
    ASSERT_NE(b, 0);
    EXPECT_EQ(subtreeOf(tree, a), range(a, b - 1));
    EXPECT_EQ(subtreeOf(tree, b), range(b, tree.splitEnd));
  }
  // The preorder trees with a division get one, so the sweep tests walk split trees.
  EXPECT_GT(split, 4);
}

}  // namespace
}  // namespace quillon
