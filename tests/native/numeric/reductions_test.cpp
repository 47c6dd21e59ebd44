/*
 * Pins down the results of sums, extreme values, searches and value counts over vectors and nested
 * matrices, with the edge cases callers can run into. For matrices, direction 1 gives one result
 * per row and direction 2 one per column, and the column count comes from row 0, which decides
 * what empty and ragged input does. Tie rules are part of the contract, since the extrema also
 * report positions. Tables of fixed cases are joined by random ones that are compared with
 * standard algorithms.
 */
#include "numeric/reductions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "test_support.h"

namespace quillon {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kIntMin = std::numeric_limits<int>::min();

TEST(Sum, VectorAndMatrixDirections) {
  EXPECT_EQ(sum(RealVector{}), 0.0);
  EXPECT_EQ(sum(RealVector{1.5, -0.5, 2.0}), 3.0);
  const Matrix a{{1.0, 2.0}, {3.0, 4.0}};
  EXPECT_EQ(sum(a, 1), (RealVector{3.0, 7.0}));
  // Only 1 selects row sums, 3 and 7; the other directions tried here all give the column sums 1 +
  // 3 = 4 and 2 + 4 = 6.
  for (int d : {0, 2, -1}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(sum(a, d), (RealVector{4.0, 6.0}));
  }
}

TEST(Sum, MatrixEdges) {
  EXPECT_EQ(sum(Matrix{}, 1), RealVector{});
  EXPECT_EQ(sum(Matrix{{}, {1.0, 2.0}}, 1), (RealVector{0.0, 3.0}));
  // Without a row 0 there is no width to read, so column sums throw, whereas a row 0 that exists
  // but is empty gives zero columns and an empty result.
  EXPECT_THROW(sum(Matrix{}, 2), std::out_of_range);
  EXPECT_EQ(sum(Matrix{{}, {1.0}}, 2), RealVector{});
  // Columns run over the width of row 0: longer rows contribute only that far.
  EXPECT_EQ(sum(Matrix{{1.0}, {2.0, 5.0}}, 2), (RealVector{3.0}));
  EXPECT_THROW(sum(Matrix{{1.0, 2.0}, {3.0}}, 2), std::out_of_range);
}

template <typename T>
struct ExtremumCase {
  std::vector<T> v;
  T value;
  int index;
};

// T has to be named by the caller because it cannot be deduced from nested braces. The callers
// pass lambdas because max and min are overloaded and their names alone would not pick a function.
template <typename T, typename F>
void expectExtrema(std::initializer_list<ExtremumCase<T>> cases, F extremum) {
  for (const ExtremumCase<T>& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.v));
    const valueIndex<T> r = extremum(c.v);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.index, c.index);
  }
}

// The results match a scan that starts at the smallest int with index 0 and moves only on a
// strictly greater element. In {3, 7, 7} the second 7 is not greater, so index 1 stays; empty
// input returns the starting pair.
TEST(Max, IntegerKeepsTheFirstOfEqualMaxima) {
  expectExtrema<int>({{{3, 7, 7}, 7, 1},
                      {{}, kIntMin, 0},
                      {{kIntMin, kIntMin}, kIntMin, 0},
                      {{-5, -3, -3, -9}, -3, 1},
                      {{4}, 4, 0}},
                     [](const IntVector& v) { return max(v); });
}

// The start value is the smallest int for reals too, so elements below it are never reported:
// {-3e9} gives -2147483648.0 at index 0, a value that is not in the input. NaN compares false and
// is passed over.
TEST(Max, RealStartsAtTheSmallestInt) {
  const double nan = std::nan("");
  expectExtrema<double>({{{-1.5, -1.2, -1.2}, -1.2, 1},
                         {{}, -2147483648.0, 0},
                         {{-kInf, -kInf}, -2147483648.0, 0},
                         {{-3e9}, -2147483648.0, 0},
                         {{-3e9, -1.0}, -1.0, 1},
                         {{nan, 2.0, nan}, 2.0, 1}},
                        [](const RealVector& v) { return max(v); });
}

// Ties go the opposite way from max: {1, 3, 1, 2} reports index 2, not 0. Empty input throws
// instead of returning a starting value.
TEST(Min, KeepsTheLastOfEqualMinima) {
  expectExtrema<int>({{{5, 2, 2}, 2, 2}, {{4}, 4, 0}, {{1, 3, 1, 2}, 1, 2}, {{-1, -2}, -2, 1}},
                     [](const IntVector& v) { return min(v); });
  EXPECT_THROW(min(IntVector{}), std::out_of_range);
}

// Indices are column numbers for direction 1 and row numbers for direction 2. Column 0 holds 1 and
// 4, so its maximum 4 is reported at row 1.
TEST(MaxMatrix, RowsAndColumnsKeepTheFirstPosition) {
  const Matrix a{{1.0, 3.0, 3.0}, {4.0, 0.0, 4.0}};
  const MaxMatrix rows = maxMatrix(a, 1);
  EXPECT_EQ(rows.maxValues, (RealVector{3.0, 4.0}));
  EXPECT_EQ(rows.maxIndices, (IntVector{1, 0}));
  const MaxMatrix cols = maxMatrix(a, 2);
  EXPECT_EQ(cols.maxValues, (RealVector{4.0, 3.0, 4.0}));
  EXPECT_EQ(cols.maxIndices, (IntVector{1, 0, 1}));
}

// The start value here is minus infinity, so an all-NaN row gives the same result as a row of
// minus infinities: -kInf at index 0.
TEST(MaxMatrix, MinusInfinityAndNaNRows) {
  const double nan = std::nan("");
  const MaxMatrix r = maxMatrix(Matrix{{-kInf, -kInf}, {nan, -1.0}, {nan, nan}}, 1);
  EXPECT_EQ(r.maxValues, (RealVector{-kInf, -1.0, -kInf}));
  EXPECT_EQ(r.maxIndices, (IntVector{0, 1, 0}));
}

TEST(MaxMatrix, Edges) {
  // The empty row 0 sets the width to 0 for both rows, so the 2.0 in row 1 is not seen and index 0
  // names no compared element.
  const MaxMatrix zeroWidthRows = maxMatrix(Matrix{{}, {1.0, 2.0}}, 1);
  EXPECT_EQ(zeroWidthRows.maxValues, (RealVector{-kInf, -kInf}));
  EXPECT_EQ(zeroWidthRows.maxIndices, (IntVector{0, 0}));
  const MaxMatrix zeroWidthCols = maxMatrix(Matrix{{}, {1.0}}, 2);
  EXPECT_TRUE(zeroWidthCols.maxValues.empty());
  EXPECT_TRUE(zeroWidthCols.maxIndices.empty());
  const MaxMatrix none = maxMatrix(Matrix{}, 1);
  EXPECT_TRUE(none.maxValues.empty());
  EXPECT_TRUE(none.maxIndices.empty());
  EXPECT_THROW(maxMatrix(Matrix{}, 2), std::out_of_range);
  // Row 1 is shorter than row 0, which throws for rows as well; sum in direction 1 uses each row's
  // own length instead.
  EXPECT_THROW(maxMatrix(Matrix{{1.0, 2.0}, {3.0}}, 1), std::out_of_range);
  EXPECT_THROW(maxMatrix(Matrix{{1.0, 2.0}, {3.0}}, 0), std::out_of_range);
}

TEST(MaxMatrix, AgreesWithMaxElementOnRandomTables) {
  std::mt19937_64 rng = quillon_test::seededEngine("MaxMatrix.AgreesWithMaxElementOnRandomTables");
  // Few distinct values, so ties are common.
  std::uniform_int_distribution<int> value(-3, 3);
  for (int trial = 0; trial < 50; ++trial) {
    // The periods 5 and 7 share no factor, so 50 trials cover all 35 shapes from 1x1 to 5x7.
    const int rows = 1 + trial % 5, cols = 1 + trial % 7;
    Matrix a(rows, RealVector(cols));
    for (RealVector& row : a)
      for (double& e : row) e = value(rng);
    const MaxMatrix byRow = maxMatrix(a, 1);
    for (int i = 0; i < rows; ++i) {
      // std::max_element returns the first of equal maxima, the same tie rule as maxMatrix, so
      // positions can be compared directly.
      const auto best = std::max_element(a[i].begin(), a[i].end());
      EXPECT_EQ(byRow.maxValues[i], *best);
      EXPECT_EQ(byRow.maxIndices[i], best - a[i].begin());
    }
    const MaxMatrix byCol = maxMatrix(a, 2);
    for (int j = 0; j < cols; ++j) {
      RealVector column;
      for (const RealVector& row : a) column.push_back(row[j]);
      const auto best = std::max_element(column.begin(), column.end());
      EXPECT_EQ(byCol.maxValues[j], *best);
      EXPECT_EQ(byCol.maxIndices[j], best - column.begin());
    }
  }
}

TEST(Search, CountsMembershipAndPositions) {
  const IntVector v{3, 1, 3, 0};
  EXPECT_EQ(countIndex(v, 3), 2);
  EXPECT_EQ(countIndex(v, 5), 0);
  EXPECT_EQ(intersect(v, 0), 1);
  EXPECT_EQ(intersect(v, 2), 0);
  EXPECT_EQ(intersect(IntVector{}, 0), 0);
  EXPECT_EQ(intersect(v, IntVector{9, 1}), 1);
  EXPECT_EQ(intersect(v, IntVector{9, 2}), 0);
  EXPECT_EQ(intersect(v, IntVector{}), 0);
  // Every occurrence of the value is removed and the rest keep their order.
  EXPECT_EQ(setdiff(v, 3), (IntVector{1, 0}));
  EXPECT_EQ(setdiff(v, 7), v);
  // Positions in a real vector come back as doubles. The 2.5 does not match 2, so elements are not
  // truncated before comparing.
  EXPECT_EQ(findIndex(RealVector{2.0, 1.0, 2.0, 2.5}, 2), (RealVector{0.0, 2.0}));
  EXPECT_EQ(findIndex(RealVector{}, 2), RealVector{});
  // One element above zero is enough for 1.0; zero itself does not count as positive.
  EXPECT_EQ(checkPositive(IntVector{0, -1, 2}), 1.0);
  EXPECT_EQ(checkPositive(IntVector{0, -1}), 0.0);
  EXPECT_EQ(checkPositive(IntVector{}), 0.0);
}

TEST(Search, IntegerMatrixColumns) {
  const IntMatrix m{{1, 5}, {2, 5, 0}, {1, 4}};
  EXPECT_EQ(countIndex(m, 1, 5), 2);
  EXPECT_EQ(countIndex(m, 0, 1), 2);
  EXPECT_EQ(findIndex(m, 1, 5), (IntVector{0, 1}));
  EXPECT_EQ(findIndex(m, 0, 3), IntVector{});
  // Column 2 exists in row 1 alone, and a row without the column makes the call throw rather than
  // being skipped.
  for (int c : {2, -1}) {
    SCOPED_TRACE(c);
    EXPECT_THROW(countIndex(m, c, 0), std::out_of_range);
    EXPECT_THROW(findIndex(m, c, 0), std::out_of_range);
  }
}

// The result has one slot per value from 0 to the maximum, so {0, 2, 2} gives three slots, with
// 0.0 for the missing 1.
TEST(Tabulate, CountsEveryValueUpToTheMaximum) {
  EXPECT_EQ(tabulate(IntVector{0, 2, 2}), (RealVector{1.0, 0.0, 2.0}));
  EXPECT_EQ(tabulate(IntVector{3}), (RealVector{0.0, 0.0, 0.0, 1.0}));
  std::mt19937_64 rng = quillon_test::seededEngine("Tabulate.CountsEveryValueUpToTheMaximum");
  std::uniform_int_distribution<int> value(0, 9);
  IntVector v(200);
  for (int& e : v) e = value(rng);
  const RealVector t = tabulate(v);
  ASSERT_EQ(t.size(), static_cast<std::size_t>(*std::max_element(v.begin(), v.end()) + 1));
  for (std::size_t k = 0; k < t.size(); ++k)
    EXPECT_EQ(t[k], std::count(v.begin(), v.end(), static_cast<int>(k)));
}

// A negative value has no slot, even when a larger one makes the table non-empty, as in {2, -1}.
// Empty input fails with std::bad_alloc, so a caller that catches only out_of_range misses it.
TEST(Tabulate, RejectsNegativeAndEmptyInput) {
  for (const IntVector& v : {IntVector{-1}, IntVector{2, -1}, IntVector{-5}}) {
    SCOPED_TRACE(testing::PrintToString(v));
    EXPECT_THROW(tabulate(v), std::out_of_range);
  }
  EXPECT_THROW(tabulate(IntVector{}), std::bad_alloc);
}

}  // namespace
}  // namespace quillon
