/*
 * Checks the small building blocks of the graph code on hand-written values: finding a message by
 * peer id, reading and writing sparse rows, merging two integer lists, and filling in a variable
 * node. The tests share no state and can run in any order. Expected results are written out in
 * full, so they also fix ordering, the treatment of duplicates and the behaviour on empty or
 * out-of-range input.
 */
#include "graph/records.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "graph/construction.h"
#include "graph/sparse_rows.h"

namespace quillon {
namespace {

// The same lookup contract for the three message kinds.
template <typename Message>
void expectFirstMatchingPeer() {
  std::vector<Message> list;
  EXPECT_EQ(findMessage(list, 1), -1);
  list.resize(4);
  // Peer 5 occurs at indices 0 and 2, so the expected 0 below shows that the search returns the
  // first match.
  const int peers[] = {5, 3, 5, 7};
  for (int i = 0; i < 4; ++i) list[i].peerId = peers[i];
  EXPECT_EQ(findMessage(list, 5), 0);
  EXPECT_EQ(findMessage(list, 3), 1);
  EXPECT_EQ(findMessage(list, 7), 3);
  EXPECT_EQ(findMessage(list, 4), -1);
}

TEST(FindMessage, FirstEntryWithThePeerOrMinusOne) {
  expectFirstMatchingPeer<msgD>();
  expectFirstMatchingPeer<msgB>();
  expectFirstMatchingPeer<msgAccLog>();
}

TEST(SparseRows, ReadsLikeAVectorOfRows) {
  SparseRows rows(6);
  rows.set(4, {4.0, 40.0});
  rows.set(1, {1.0});
  EXPECT_EQ(rows.size(), 6);
  EXPECT_EQ(rows.at(1), (RealVector{1.0}));
  EXPECT_EQ(rows[4], (RealVector{4.0, 40.0}));
  for (int unset : {0, 2, 3, 5}) EXPECT_TRUE(rows.at(unset).empty()) << unset;
  // Setting a row again replaces its contents; nothing of the earlier {4.0, 40.0} may remain.
  rows.set(4, {9.0});
  EXPECT_EQ(rows.at(4), (RealVector{9.0}));
  for (int outside : {-1, 6, 100}) {
    EXPECT_THROW(rows.at(outside), std::out_of_range) << outside;
    EXPECT_THROW(rows.set(outside, {1.0}), std::out_of_range) << outside;
  }
  // A default-constructed container has no rows, so even index 0 is outside it.
  EXPECT_THROW(SparseRows().at(0), std::out_of_range);
}

TEST(UnionV, SortedSetUnion) {
  struct Case {
    IntVector a, b, expected;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{3}, {}, {3}},
      {{5, 1}, {4, 2}, {1, 2, 4, 5}},
      {{2, 7}, {7, 2}, {2, 7}},
      {{1, 1, 2}, {1, 3}, {1, 1, 2, 3}},  // a shared value as often as its larger count
  };
  for (const Case& c : cases) EXPECT_EQ(unionV(c.a, c.b), c.expected);
}

TEST(AddVariableNode, NeighbourListsAndFixedFlag) {
  variableNode node;
  // Both neighbour lists come out as the sorted union of two argument lists: {5} with {2}, and {5}
  // with {3}.
  addVariableNode(node, 4, 3, 0, {5}, {2}, {5}, {3}, 2, 1);
  EXPECT_EQ(node.neighborVariables, (IntVector{2, 5}));
  EXPECT_EQ(node.neighborFactors, (IntVector{3, 5}));
  EXPECT_EQ(node.isFixed, 1);
  EXPECT_EQ(node.fixedValues, (Matrix{{1.0, 0.0}}));

  variableNode root;
  addVariableNode(root, 1, 0, 0, {2}, {}, {2}, {1}, 2, 0);
  EXPECT_EQ(root.neighborVariables, (IntVector{2}));
  EXPECT_EQ(root.neighborFactors, (IntVector{1, 2}));
  EXPECT_EQ(root.isFixed, 0);
  EXPECT_TRUE(root.fixedValues.empty());
}

}  // namespace
}  // namespace quillon
