// The node-indexed topology refuses node lists it cannot index.
#include "graph/flat_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace quillon
