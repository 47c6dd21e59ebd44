// Scratch arrays: copies are deep, moves leave the source empty, small and huge-page sizes alike.
#include "numeric/scratch_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace quillon {
namespace {

TEST(ScratchArray, CopiesAndMovesKeepTheValuesSmallAndLarge) {
  for (std::size_t n : {std::size_t{5}, (std::size_t{2} << 20) / sizeof(int) + 7}) {
    SCOPED_TRACE(n);
    scratchArray<int> a(n);
    std::iota(a.begin(), a.end(), 1);
    scratchArray<int> copy(a);
    ASSERT_EQ(copy.size(), n);
    EXPECT_NE(copy.data(), a.data());
    EXPECT_EQ(copy[n - 1], static_cast<int>(n));
    scratchArray<int> moved(std::move(a));
    EXPECT_EQ(moved[0], 1);
    EXPECT_EQ(a.size(), 0u);
    scratchArray<int> assigned;
    assigned = moved;
    EXPECT_EQ(assigned[n / 2], static_cast<int>(n / 2) + 1);
    assigned = std::move(copy);
    EXPECT_EQ(assigned[n - 1], static_cast<int>(n));
  }
}

}  // namespace
}  // namespace quillon
