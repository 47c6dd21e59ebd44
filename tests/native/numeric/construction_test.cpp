/*
 * Checks the helpers that build filled vectors, zero matrices and counting sequences by comparing
 * them with containers constructed directly. Zero counts must give empty results of the right
 * shape. Negative counts separate the helpers: the filling ones raise an allocation failure, while
 * the counting sequence comes back empty.
 */
#include "numeric/construction.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace quillon {
namespace {

TEST(Construction, FilledVectorsHaveTheCountAndTheValue) {
  for (int n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(zeros(n), RealVector(n, 0.0));
    EXPECT_EQ(zerosINT(n), IntVector(n, 0));
    EXPECT_EQ(ones(n), RealVector(n, 1.0));
    // With two arguments createSequence repeats the value; with three it counts upwards from it.
    EXPECT_EQ(createSequence(n, 7), IntVector(n, 7));
    EXPECT_EQ(createSequenceDouble(n, -2.5), RealVector(n, -2.5));
    EXPECT_EQ(initialise(n), Matrix(n));
  }
}

TEST(Construction, ZeroMatrixShapes) {
  struct Case {
    int rows, cols;
  };
  // 0 x 5 has no rows at all, whereas 3 x 0 has three empty ones.
  for (Case c : {Case{0, 5}, Case{2, 3}, Case{3, 0}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
    const Matrix m = zeros(c.rows, c.cols);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(c.rows));
    for (const RealVector& row : m) EXPECT_EQ(row, RealVector(c.cols, 0.0));
  }
}

TEST(Construction, SequenceCountsUpAndIgnoresItsThirdArgument) {
  struct Case {
    int n, first, ignored;
    IntVector expected;
  };
  const Case cases[] = {
      {0, 7, 0, {}},   {3, 0, 3, {0, 1, 2}}, {3, 1, 99, {1, 2, 3}},
      {-2, 5, -2, {}}, {2, -1, 0, {-1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << ", " << c.first << ", " << c.ignored);
    EXPECT_EQ(createSequence(c.n, c.first, c.ignored), c.expected);
  }
}

TEST(Construction, NegativeCountRaisesAllocationFailure) {
  const std::function<void()> calls[] = {
      [] { zeros(-1); },
      [] { zerosINT(-1); },
      [] { ones(-3); },
      [] { zeros(-1, 2); },
      [] { zeros(2, -1); },
      [] { createSequence(-1, 4); },
      [] { createSequenceDouble(-1, 1.0); },
      [] { initialise(-1); },
  };
  for (std::size_t k = 0; k < std::size(calls); ++k) {
    SCOPED_TRACE(k);
    // std::length_error, which std::vector raises for an oversized count, does not derive from
    // std::bad_alloc and would fail here.
    EXPECT_THROW(calls[k](), std::bad_alloc);
  }
}

}  // namespace
}  // namespace quillon
