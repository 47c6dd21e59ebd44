/*
 * Pins down how elements of vectors and nested matrices are picked by position, replaced,
 * transposed, repeated, multiplied and flattened. Rows may differ in length, and much of what is
 * checked is how each operation treats that. Transposing, multiplying and flattening take the
 * width from row 0, cutting longer rows and throwing std::out_of_range on shorter ones, while
 * getColumn skips short rows. Results are compared exactly, since elements are only moved or are
 * small whole numbers.
 */
#include "numeric/selection.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "test_support.h"

namespace quillon {
namespace {

// The result is as long as the position list, not the source, and a position may repeat: {2, 0, 2}
// reads the 30 twice.
TEST(ArrangeItems, GathersInTheOrderOfThePositions) {
  const RealVector v{10.0, 20.0, 30.0};
  const IntVector idx{2, 0, 2};
  EXPECT_EQ(arrangeItems(v, idx), (RealVector{30.0, 10.0, 30.0}));
  EXPECT_EQ(getValuesIndex(v, idx), (RealVector{30.0, 10.0, 30.0}));
  EXPECT_EQ(arrangeItems(IntVector{10, 20, 30}, idx), (IntVector{30, 10, 30}));
  EXPECT_EQ(arrangeItems(v, IntVector{}), RealVector{});
  EXPECT_EQ(arrangeItems(IntVector{}, IntVector{}), IntVector{});
}

TEST(ArrangeItems, PositionOutsideIsOutOfRange) {
  // Position 3 is the first one past three elements; {0, -1} fails on its second entry after a
  // valid first one.
  for (const IntVector& idx : {IntVector{3}, IntVector{0, -1}}) {
    SCOPED_TRACE(testing::PrintToString(idx));
    EXPECT_THROW(arrangeItems(RealVector{10.0, 20.0, 30.0}, idx), std::out_of_range);
    EXPECT_THROW(getValuesIndex(RealVector{10.0, 20.0, 30.0}, idx), std::out_of_range);
    EXPECT_THROW(arrangeItems(IntVector{10, 20, 30}, idx), std::out_of_range);
  }
}

// Positions select columns and apply to every row, so {2, 0} turns {1, 2, 3} into {3, 1}. An empty
// list keeps both rows, each of them empty.
TEST(ArrangeItems, MatrixColumns) {
  const Matrix a{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  EXPECT_EQ(arrangeItems(a, IntVector{2, 0}), (Matrix{{3.0, 1.0}, {6.0, 4.0}}));
  EXPECT_EQ(arrangeItems(a, IntVector{}), (Matrix{{}, {}}));
  EXPECT_THROW(arrangeItems(Matrix{{1.0, 2.0, 3.0}, {4.0}}, IntVector{1}), std::out_of_range);
}

// Skipping makes the result shorter than the matrix, so its index is no longer a row number: the
// 5.0 at index 1 comes from row 2. A column past every row gives an empty result, but a negative
// one throws.
TEST(GetColumn, SkipsRowsThatAreTooShort) {
  const Matrix a{{1.0, 2.0}, {3.0}, {4.0, 5.0}};
  const IntMatrix m{{1, 2}, {3}, {4, 5}};
  EXPECT_EQ(getColumn(a, 1), (RealVector{2.0, 5.0}));
  EXPECT_EQ(getColumn(m, 1), (IntVector{2, 5}));
  EXPECT_EQ(getColumn(a, 0), (RealVector{1.0, 3.0, 4.0}));
  EXPECT_EQ(getColumn(a, 5), RealVector{});
  EXPECT_THROW(getColumn(a, -1), std::out_of_range);
  EXPECT_THROW(getColumn(m, -1), std::out_of_range);
}

// Value i goes into row i at the given column, and a itself stays unchanged. A missing value
// throws, and so does a column that one row lacks, as column 2 does in row 0. With no rows, column
// 3 is not rejected.
TEST(ReplaceColumn, WritesOneElementPerRow) {
  const Matrix a{{1.0, 2.0}, {3.0, 4.0, 5.0}};
  EXPECT_EQ(replaceColumn(a, RealVector{7.0, 8.0}, 1), (Matrix{{1.0, 7.0}, {3.0, 8.0, 5.0}}));
  EXPECT_EQ(replaceColumn(Matrix{}, RealVector{}, 3), Matrix{});
  EXPECT_THROW(replaceColumn(a, RealVector{7.0}, 0), std::out_of_range);
  EXPECT_THROW(replaceColumn(a, RealVector{7.0, 8.0}, 2), std::out_of_range);
}

TEST(Transpose, VectorsAndMatrices) {
  EXPECT_EQ(transpose(RealVector{5.0, 6.0}), (Matrix{{5.0}, {6.0}}));
  EXPECT_EQ(transpose(RealVector{}), Matrix{});
  EXPECT_EQ(transpose(Matrix{{1, 2, 3}, {4, 5, 6}}), (Matrix{{1, 4}, {2, 5}, {3, 6}}));
  // An empty row 0 means width 0 and so no result rows, while a matrix without any row throws
  // because there is no width to take.
  EXPECT_EQ(transpose(Matrix{{}, {1.0}}), Matrix{});
  EXPECT_EQ(transpose(Matrix{{1.0}, {2.0, 9.0}}), (Matrix{{1.0, 2.0}}));
  EXPECT_THROW(transpose(Matrix{}), std::out_of_range);
  EXPECT_THROW(transpose(Matrix{{1.0, 2.0}, {3.0}}), std::out_of_range);
}

TEST(Transpose, TwiceGivesTheMatrixBack) {
  std::mt19937_64 rng = quillon_test::seededEngine("Transpose.TwiceGivesTheMatrixBack");
  std::normal_distribution<double> value;
  for (int rows = 1; rows <= 4; ++rows) {
    for (int cols = 1; cols <= 4; ++cols) {
      Matrix a(rows, RealVector(cols));
      for (RealVector& row : a)
        for (double& e : row) e = value(rng);
      const Matrix t = transpose(a);
      ASSERT_EQ(t.size(), static_cast<std::size_t>(cols));
      // Transposing twice would also give a back if transpose returned its input unchanged; the
      // size and this corner element rule that out.
      EXPECT_EQ(t[cols - 1][rows - 1], a[rows - 1][cols - 1]);
      EXPECT_EQ(transpose(t), a);
    }
  }
}

// With c = 1 the vector is repeated as n rows; the other values of c tried give one row per
// element holding n copies. A count of zero or less therefore leaves no rows in the first form,
// but one empty row per element in the second.
TEST(Repmat, RowCopiesOrElementRows) {
  struct Case {
    RealVector v;
    int n, c;
    Matrix expected;
  };
  const Case cases[] = {
      {{1.0, 2.0}, 3, 1, {{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}}},
      {{1.0, 2.0}, 3, 2, {{1.0, 1.0, 1.0}, {2.0, 2.0, 2.0}}},
      {{1.0, 2.0}, 2, 0, {{1.0, 1.0}, {2.0, 2.0}}},
      {{1.0, 2.0}, 0, 1, {}},
      {{1.0, 2.0}, -1, 1, {}},
      {{1.0, 2.0}, 0, 2, {{}, {}}},
      {{1.0, 2.0}, -4, 2, {{}, {}}},
      {{}, 3, 2, {}},
      {{}, 2, 1, {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.v) << " n=" << c.n << " c=" << c.c);
    EXPECT_EQ(repmat(c.v, c.n, c.c), c.expected);
  }
}

// A scalar is repeated only for c = 1; with c = 2 the result is empty even though n is 3.
TEST(Repmat, ScalarOnlyAlongRows) {
  EXPECT_EQ(repmat(2.5, 3, 1), (RealVector{2.5, 2.5, 2.5}));
  EXPECT_EQ(repmat(2.5, 3, 2), RealVector{});
  EXPECT_EQ(repmat(2.5, 0, 1), RealVector{});
  EXPECT_EQ(repmat(2.5, -1, 1), RealVector{});
}

TEST(MatrixMultiplication, ProductOfNestedMatrices) {
  const Matrix a{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  const Matrix b{{7.0, 8.0}, {9.0, 10.0}, {11.0, 12.0}};
  // The first element is 1 * 7 + 2 * 9 + 3 * 11 = 58 and the last 4 * 8 + 5 * 10 + 6 * 12 = 154.
  EXPECT_EQ(matrixMultiplication(a, b), (Matrix{{58.0, 64.0}, {139.0, 154.0}}));
  const Matrix identity{{1.0, 0.0}, {0.0, 1.0}};
  EXPECT_EQ(matrixMultiplication(identity, a), a);
  // The inner length is the width of A's row 0; further rows of B are not read.
  EXPECT_EQ(matrixMultiplication(Matrix{{2.0}}, b), (Matrix{{14.0, 16.0}}));
}

TEST(MatrixMultiplication, BadShapesAreOutOfRange) {
  const Matrix a{{1.0, 2.0}, {3.0, 4.0}};
  const Matrix b{{1.0, 2.0}, {3.0, 4.0}};
  EXPECT_THROW(matrixMultiplication(Matrix{}, b), std::out_of_range);
  EXPECT_THROW(matrixMultiplication(a, Matrix{}), std::out_of_range);
  // A is two wide, so B needs at least two rows; extra rows are ignored but a missing one throws.
  EXPECT_THROW(matrixMultiplication(a, Matrix{{1.0, 2.0}}), std::out_of_range);
  EXPECT_THROW(matrixMultiplication(a, Matrix{{1.0, 2.0}, {3.0}}), std::out_of_range);
  EXPECT_THROW(matrixMultiplication(Matrix{{1.0, 2.0}, {3.0}}, b), std::out_of_range);
}

TEST(MatrixMultiplication, OuterProduct) {
  EXPECT_EQ(matrixMultiplication(RealVector{1.0, 2.0}, RealVector{3.0, 4.0, 5.0}),
            (Matrix{{3.0, 4.0, 5.0}, {6.0, 8.0, 10.0}}));
  // The left vector sets the rows and the right one the columns, so an empty right side gives one
  // empty row and an empty left side no rows at all.
  EXPECT_EQ(matrixMultiplication(RealVector{1.0}, RealVector{}), (Matrix{{}}));
  EXPECT_EQ(matrixMultiplication(RealVector{}, RealVector{1.0}), Matrix{});
}

TEST(MatrixToVector, RowAfterRowOverTheFirstRowWidth) {
  EXPECT_EQ(matrixToVector(Matrix{{1.0, 2.0}, {3.0, 4.0}}), (RealVector{1.0, 2.0, 3.0, 4.0}));
  // Row 0 is one wide, so only the 3.0 of the second row is taken.
  EXPECT_EQ(matrixToVector(Matrix{{1.0}, {3.0, 4.0}}), (RealVector{1.0, 3.0}));
  EXPECT_EQ(matrixToVector(Matrix{}), RealVector{});
  EXPECT_THROW(matrixToVector(Matrix{{1.0, 2.0}, {3.0}}), std::out_of_range);
}

// The number read depends on the element type and not on the array's length: one of the two
// doubles, two of the three ints. The array passed must hold at least that many.
TEST(ArrayToVector, ReadsOneDoubleOrTwoInts) {
  const double d[] = {1.5, 2.5};
  const int i[] = {3, 4, 5};
  EXPECT_EQ(arrayToVector(d), (RealVector{1.5}));
  EXPECT_EQ(arrayToVector(i), (IntVector{3, 4}));
}

}  // namespace
}  // namespace quillon
