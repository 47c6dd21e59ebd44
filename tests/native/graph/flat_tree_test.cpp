// The node-indexed topology refuses node lists it cannot index, the split it chooses for the
// upward sweep holds the subtrees of the split's daughters, and the pieces it is cut into for
// several threads are the subtrees their definition names.
#include "graph/flat_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "graph/tree_pieces.h"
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
  // Shows that the list need not be sorted: 4 comes before 3, yet the root is first and each
  // parent id is smaller than its child's.
  const Case accepted = {"division below the root's child", {1, 2, 4, 3}, {0, 1, 2, 2}};
  EXPECT_NO_THROW(buildFlatTree(accepted.nodeIds, accepted.parentIds));
  // The rules being broken: lists of equal, nonzero length, ids that are a permutation of 1 to n,
  // a single root in first place, parent ids below the child's, and at most two children.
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
      // Child id 0 means that there is no such child.
      if (c != 0) todo.push_back(c);
    }
  }
  // The stack visits nodes in no useful order; sorting makes the result comparable with range().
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
      // t.parents is indexed by node id minus one, while buildFlatTree wants parents parallel to
      // the node list: a row holding id 4 takes t.parents[3].
      parents[i] = t.parents[static_cast<std::size_t>(t.rows[i]) - 1];
    }
    const flatTree tree = buildFlatTree(t.rows, parents);
    const int v = tree.splitDivision;
    // 0 means that no split was chosen for this tree, so there is nothing to compare.
    if (v == 0) continue;
    ++split;
    const int a = tree.firstChild(v), b = tree.secondChild(v);
    ASSERT_NE(b, 0);
    // The two subtrees are adjacent id ranges: with a = 3, b = 7 and splitEnd = 9 they would be 3
    // to 6 and 7 to 9.
    EXPECT_EQ(subtreeOf(tree, a), range(a, b - 1));
    EXPECT_EQ(subtreeOf(tree, b), range(b, tree.splitEnd));
  }
  // The preorder trees with a division get one, so the sweep tests walk split trees.
  EXPECT_GT(split, 4);
}

TEST(TreePieces, AreTheSubtreesOfAtMostTheLimitBelowLargerOnes) {
  auto rng = quillon_test::seededEngine("TreePieces.AreTheSubtreesOfAtMostTheLimitBelowLargerOnes");
  int cut = 0;
  for (const quillon_test::LineageTree& t : quillon_test::randomLineageTrees({9, 120, 700}, rng)) {
    IntVector parents(t.rows.size());
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      parents[i] = t.parents[static_cast<std::size_t>(t.rows[i]) - 1];
    }
    const flatTree tree = buildFlatTree(t.rows, parents);
    // Preorder: every subtree is the range of ids from its root, as the pieces need.
    bool preorder = true;
    for (int v = 1; v <= tree.n; ++v) {
      const IntVector below = subtreeOf(tree, v);
      preorder = preorder && below == range(v, v + static_cast<int>(below.size()) - 1);
    }
    for (int most : {8, 16, 40, 200, 1000}) {
      SCOPED_TRACE(t.name + ", at most " + std::to_string(most));
      std::vector<treePiece> pieces;
      pieces.reserve(static_cast<std::size_t>(piecesAtMost(tree.n, most)));
      // The capacity is compared again after the call: piecesAtMost has to be a true upper bound,
      // so that treePieces can append without reallocating.
      const std::size_t room = pieces.capacity();
      std::vector<int> size(static_cast<std::size_t>(tree.n) + 1);
      treePieces(tree, most, size.data(), pieces);
      EXPECT_EQ(pieces.capacity(), room);
      std::vector<treePiece> expected;
      if (preorder && tree.n > most) {
        // Starts at 2 because the root has no parent, and with n > most it is too large to be a
        // piece anyway.
        for (int v = 2; v <= tree.n; ++v) {
          const int s = static_cast<int>(subtreeOf(tree, v).size());
          const int above = static_cast<int>(subtreeOf(tree, tree.parent[v]).size());
          // A piece fits the limit while its parent's subtree does not, so no piece lies inside
          // another. Subtrees of at most most / 8 nodes, in integer division, are left out: for a
          // limit of 40, pieces have 6 to 40 nodes.
          if (s > most / 8 && s <= most && above > most) expected.push_back({v, v + s - 1});
        }
      }
      ASSERT_EQ(pieces.size(), expected.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].lo, expected[i].lo);
        EXPECT_EQ(pieces[i].hi, expected[i].hi);
      }
      cut += pieces.size() > 1 ? 1 : 0;
    }
  }
  // Guards against a vacuous pass: more than four combinations of tree and limit have to yield at
  // least two pieces.
  EXPECT_GT(cut, 4);
}

}  // namespace
}  // namespace quillon
