// The forest table against a lookup by brute force and a recursive walk of every tree, and the
// inputs it refuses.
#include "graph/forest_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

namespace quillon {
namespace {

// Preorder by recursion over the children of every row, ordered by rank.
IntVector recursivePreorder(const IntVector& parent, const IntVector& rank, int root) {
  IntVector out;
  // The lambda reaches itself through the std::function that stores it, which is why visit has a
  // written-out type and is captured by reference.
  std::function<void(int)> visit = [&](int u) {
    out.push_back(u);
    IntVector kids;
    for (int v = 0; v < static_cast<int>(parent.size()); ++v) {
      if (parent[v] == u) kids.push_back(v);
    }
    // std::sort does not keep equal elements in order, so the expected walk is unique only while
    // siblings have distinct ranks; randomForest ensures this by drawing the ranks as a
    // permutation.
    std::sort(kids.begin(), kids.end(), [&](int a, int b) { return rank[a] < rank[b]; });
    for (int v : kids) visit(v);
  };
  visit(root);
  return out;
}

// Trees grown by attaching every new node to one with fewer than two children; node ids
// 0..size-1 in every tree (so trees share ids), the rows shuffled and the ranks drawn.
forestInput randomForest(std::mt19937& rng) {
  forestInput in;
  in.trees = 1 + static_cast<int>(rng() % 4);
  IntVector parentOf, treeOf, idOf;
  for (int t = 0; t < in.trees; ++t) {
    const int size = 1 + static_cast<int>(rng() % 12);
    in.width = std::max(in.width, size);
    IntVector kids(static_cast<std::size_t>(size), 0);
    for (int i = 0; i < size; ++i) {
      int p = -1;
      if (i > 0) {
        // Redraws among ids 0..i-1 until one has room. The loop can end because the i nodes placed
        // so far share only i - 1 edges: with i = 3, two edges cannot give all three nodes two
        // children. A parent's id is always below its child's, so no cycle can arise.
        do p = static_cast<int>(rng() % static_cast<unsigned>(i));
        while (kids[p] == 2);
        ++kids[p];
      }
      parentOf.push_back(p);
      treeOf.push_back(t);
      idOf.push_back(i);
    }
  }
  const std::size_t n = parentOf.size();
  IntVector row(n);
  for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<int>(i);
  // After the shuffle row[i] is the row that receives the i-th generated node: with row = {2, 0,
  // 1} the first node lands in row 2. The tree, code, parent and root columns must all be
  // scattered through the same permutation to stay aligned.
  std::shuffle(row.begin(), row.end(), rng);
  in.tree.resize(n);
  in.code.resize(n);
  in.parentCode.resize(n);
  in.root.resize(n);
  in.rank = row;
  std::shuffle(in.rank.begin(), in.rank.end(), rng);
  for (std::size_t i = 0; i < n; ++i) {
    in.tree[row[i]] = treeOf[i];
    in.code[row[i]] = idOf[i];
    in.parentCode[row[i]] = parentOf[i];
    in.root[row[i]] = parentOf[i] == -1;
  }
  return in;
}

TEST(ForestTable, MatchesALookupAndARecursiveWalkOfShuffledForests) {
  std::mt19937 rng(7);
  for (int draw = 0; draw < 50; ++draw) {
    const forestInput in = randomForest(rng);
    const forestTable table = buildForestTable(in);
    const int n = static_cast<int>(in.tree.size());
    IntVector parent(static_cast<std::size_t>(n), -1);
    for (int u = 0; u < n; ++u) {
      // Ids repeat between trees, so a match needs the tree as well as the code. A root's
      // parentCode of -1 equals no code and leaves its entry at -1.
      for (int v = 0; v < n; ++v) {
        if (in.tree[v] == in.tree[u] && in.code[v] == in.parentCode[u]) parent[u] = v;
      }
    }
    EXPECT_EQ(table.parent, parent) << "draw " << draw;
    EXPECT_EQ(table.twice, IntVector(static_cast<std::size_t>(n), 0)) << "draw " << draw;
    IntVector rows, reached, preorderParent;
    for (int t = 0; t < in.trees; ++t) {
      for (int u = 0; u < n; ++u) {
        if (in.tree[u] == t && in.root[u]) {
          const IntVector one = recursivePreorder(parent, in.rank, u);
          rows.insert(rows.end(), one.begin(), one.end());
          reached.push_back(static_cast<int>(one.size()));
          for (int v : one) {
            // Positions count from the start of this tree's own walk, not from the start of rows.
            // The root's parent, -1, is not among the walked rows, so the search reaches the end
            // and yields -1.
            const auto at = std::find(one.begin(), one.end(), parent[v]);
            preorderParent.push_back(at == one.end() ? -1 : static_cast<int>(at - one.begin()));
          }
        }
      }
    }
    EXPECT_EQ(table.rows, rows) << "draw " << draw;
    EXPECT_EQ(table.reached, reached) << "draw " << draw;
    EXPECT_EQ(table.preorderParent, preorderParent) << "draw " << draw;
  }
}

TEST(ForestTable, FlagsRepeatedIdsAndWalksOnlyTreesOfOneRootAndTwoChildren) {
  forestInput in;
  // Tree 0: ids 0, 1, 1 (a repeat). Tree 1: two roots. Tree 2: a root with three children.
  // Tree 3: a root and rows 1 and 2 each other's parents (a cycle).
  in.tree = {0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3};
  in.code = {0, 1, 1, 0, 1, 0, 1, 2, 3, 0, 1, 2};
  in.parentCode = {-1, 0, 0, -1, -1, -1, 0, 0, 0, -1, 2, 1};
  in.root = {1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  in.rank = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  in.trees = 4;
  in.width = 4;
  const forestTable table = buildForestTable(in);
  // Only the later of the two rows sharing id 1 is flagged; row 1 stays 0.
  EXPECT_EQ(table.twice, (IntVector{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Parents are row numbers and are filled in even for trees that are not walked: row 10 has
  // parentCode 2, which is the id of row 11, and row 11 points back.
  EXPECT_EQ(table.parent, (IntVector{-1, 0, 0, -1, -1, -1, 5, 5, 5, -1, 11, 10}));
  EXPECT_EQ(table.rows, (IntVector{0, 1, 2, 9}));
  // A refused tree counts 0. Tree 3 is walked from its root but reaches 1 of its 3 rows, since the
  // cycle hangs from no root.
  EXPECT_EQ(table.reached, (IntVector{3, 0, 0, 1}));
  EXPECT_EQ(table.preorderParent, (IntVector{-1, 0, 0, -1}));
}

TEST(ForestTable, RefusesInconsistentInput) {
  forestInput valid;
  valid.tree = {0, 0};
  valid.code = {0, 1};
  valid.parentCode = {-1, 0};
  valid.root = {1, 0};
  valid.rank = {0, 1};
  valid.trees = 1;
  valid.width = 2;
  EXPECT_NO_THROW(buildForestTable(valid));
  // Each change breaks one rule, mostly by a single step: unequal column lengths, a tree index
  // equal to trees, a code equal to width, a parent code below -1, a root flag other than 0 or 1,
  // a rank equal to the row count.
  const std::function<void(forestInput&)> changes[] = {
      [](forestInput& in) { in.code.pop_back(); }, [](forestInput& in) { in.tree[1] = 1; },
      [](forestInput& in) { in.code[1] = 2; },     [](forestInput& in) { in.parentCode[1] = -2; },
      [](forestInput& in) { in.root[0] = 2; },     [](forestInput& in) { in.rank[1] = 2; },
  };
  for (const auto& change : changes) {
    forestInput in = valid;
    change(in);
    EXPECT_THROW(buildForestTable(in), std::invalid_argument);
  }
}

}  // namespace
}  // namespace quillon
