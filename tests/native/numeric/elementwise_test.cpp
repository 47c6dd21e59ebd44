/*
 * Pins down the elementwise arithmetic on vectors, matrices and three-level arrays, above all what
 * happens when the operands' shapes differ. A mismatch in the outermost count gives the first
 * operand back unchanged. Below that level, products and quotients ignore surplus elements in the
 * second operand and raise std::out_of_range when it is too short, while the three-level sum keeps
 * the first operand's part. The matrix operations share one table, so the same shape rules are
 * checked for each of them.
 */
#include "numeric/elementwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quillon {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ElementwiseVector, EqualLengthsCombineElementByElement) {
  const RealVector v{1.0, -2.0, 3.5};
  const RealVector w{2.0, 4.0, -1.0};
  EXPECT_EQ(multEl(v, w), (RealVector{2.0, -8.0, -3.5}));
  EXPECT_EQ(addEl(v, w), (RealVector{3.0, 2.0, 2.5}));
  EXPECT_EQ(multEl(RealVector{}, RealVector{}), RealVector{});
}

TEST(ElementwiseVector, DifferentLengthsGiveTheFirstOperandBack) {
  const RealVector three{1.0, 2.0, 3.0};
  const RealVector four{10.0, 20.0, 30.0, 40.0};
  // No exception signals the mismatch, so a caller that needs equal lengths has to check them
  // itself.
  EXPECT_EQ(addEl(three, four), three);
  EXPECT_EQ(addEl(four, three), four);
  EXPECT_EQ(multEl(three, four), three);
  EXPECT_EQ(multEl(RealVector{}, three), RealVector{});
}

TEST(ElementwiseVector, ScalarOperations) {
  const RealVector v{2.0, -4.0, 0.0};
  EXPECT_EQ(multEl(v, 0.5), (RealVector{1.0, -2.0, 0.0}));
  EXPECT_EQ(divEl(v, 2.0), (RealVector{1.0, -2.0, 0.0}));
  // Division by zero follows IEEE arithmetic and gives signed infinities instead of an error.
  EXPECT_EQ(divEl(RealVector{1.0, -1.0}, 0.0), (RealVector{kInf, -kInf}));
  EXPECT_EQ(add(IntVector{1, -2, 0}, 3), (IntVector{4, 1, 3}));
  EXPECT_EQ(subEl(IntVector{1, -2, 0}, 3), (IntVector{-2, -5, -3}));
  EXPECT_EQ(subEl(IntMatrix{{1, 2}, {}, {5}}, 1), (IntMatrix{{0, 1}, {}, {4}}));
}

TEST(ElementwiseVector, Log2FollowsThePlatform) {
  const RealVector r = log2M(RealVector{1.0, 8.0, 0.5, 0.0, -1.0});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 3.0);
  EXPECT_EQ(r[2], -1.0);
  EXPECT_EQ(r[3], -kInf);
  // NaN compares unequal even to itself, so this element needs isnan instead of an equality check.
  EXPECT_TRUE(std::isnan(r[4]));
}

TEST(ElementwiseVector, LogicalMatrixUsesExactEquality) {
  const double nan = std::nan("");
  // Negative zero compares equal to zero and is marked, whereas a NaN is not found even when NaN
  // is the value searched for.
  EXPECT_EQ(logicalMatrix(RealVector{0.0, 1.0, 0.0, -0.0}, 0.0), (RealVector{1, 0, 1, 1}));
  EXPECT_EQ(logicalMatrix(RealVector{nan, 1.0}, nan), (RealVector{0, 0}));
}

// The four matrix operations against one another on the same operands.
struct MatrixOp {
  const char* name;
  std::function<Matrix(const Matrix&, const Matrix&)> op;
  // The same operation on two numbers, from which the expected elements are computed.
  std::function<double(double, double)> scalar;
};

// The lambdas pick the matrix overload; the bare function names are overloaded and could not be
// converted to std::function.
const MatrixOp kMatrixOps[] = {
    {"multEl", [](const Matrix& a, const Matrix& b) { return multEl(a, b); },
     [](double x, double y) { return x * y; }},
    {"addEl", [](const Matrix& a, const Matrix& b) { return addEl(a, b); },
     [](double x, double y) { return x + y; }},
    {"subEl", [](const Matrix& a, const Matrix& b) { return subEl(a, b); },
     [](double x, double y) { return x - y; }},
    {"divEl", [](const Matrix& a, const Matrix& b) { return divEl(a, b); },
     [](double x, double y) { return x / y; }},
};

TEST(ElementwiseMatrix, RaggedRowsFollowTheFirstOperandAndIgnoreSurplus) {
  const Matrix a{{1.0, 2.0}, {3.0, 4.0, 5.0}, {}};
  // Every row of b is longer than its partner in a, so the 99, 64 and 7 must leave no trace and
  // the result has row lengths 2, 3 and 0.
  const Matrix b{{2.0, 4.0, 99.0}, {8.0, 16.0, 32.0, 64.0}, {7.0}};
  for (const MatrixOp& m : kMatrixOps) {
    SCOPED_TRACE(m.name);
    const Matrix r = m.op(a, b);
    ASSERT_EQ(r.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(r[i].size(), a[i].size());
      for (std::size_t j = 0; j < a[i].size(); ++j) EXPECT_EQ(r[i][j], m.scalar(a[i][j], b[i][j]));
    }
  }
}

TEST(ElementwiseMatrix, DifferentRowCountsGiveTheFirstOperandBack) {
  const Matrix two{{1.0, 2.0}, {3.0, 4.0}};
  const Matrix three{{1.0}, {2.0}, {3.0}};
  for (const MatrixOp& m : kMatrixOps) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.op(two, three), two);
    EXPECT_EQ(m.op(three, two), three);
  }
}

TEST(ElementwiseMatrix, ShortRowInTheSecondOperandIsOutOfRange) {
  const Matrix a{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
  // The row counts agree, so the first operand is not simply handed back, and the missing third
  // column is reached.
  const Matrix b{{1.0, 1.0}, {1.0, 1.0}};
  for (const MatrixOp& m : kMatrixOps) {
    SCOPED_TRACE(m.name);
    EXPECT_THROW(m.op(a, b), std::out_of_range);
  }
}

TEST(ElementwiseMatrix, DivideByScalar) {
  EXPECT_EQ(divEl(Matrix{{2.0, 4.0}, {}, {-8.0}}, 2.0), (Matrix{{1.0, 2.0}, {}, {-4.0}}));
}

TEST(ElementwiseMatrix, Log2OfTheFirstRowWidth) {
  EXPECT_EQ(log2M(Matrix{{1.0, 4.0}, {0.25, 2.0}}), (Matrix{{0.0, 2.0}, {-2.0, 1.0}}));
  EXPECT_EQ(log2M(Matrix{}), Matrix{});
  // Elements beyond the width of row 0 are left as they were.
  EXPECT_EQ(log2M(Matrix{{2.0}, {8.0, 8.0}}), (Matrix{{1.0}, {3.0, 8.0}}));
  // Row 0 sets a width of 2, which row 1 cannot supply.
  EXPECT_THROW(log2M(Matrix{{2.0, 2.0}, {8.0}}), std::out_of_range);
}

TEST(ElementwiseMatrix, LogicalMatrixHasTheFirstRowWidth) {
  // The third element of row 1 lies beyond the width of row 0 and is dropped here, where log2M
  // would have kept it.
  EXPECT_EQ(logicalMatrix(Matrix{{0.0, 1.0}, {2.0, 0.0, 0.0}}, 0.0), (Matrix{{1, 0}, {0, 1}}));
  EXPECT_EQ(logicalMatrix(Matrix{{}, {0.0}}, 0.0), (Matrix{{}, {}}));
  // There is no row 0 to take the width from, so this throws, while log2M returns an empty matrix
  // unchanged.
  EXPECT_THROW(logicalMatrix(Matrix{}, 0.0), std::out_of_range);
  EXPECT_THROW(logicalMatrix(Matrix{{0.0, 0.0}, {0.0}}, 0.0), std::out_of_range);
}

TEST(ElementwiseArray3, ScalarOperationsReachEveryElement) {
  const Array3 x{{{1.0, 2.0}, {}}, {{-3.0}}};
  EXPECT_EQ(multEl(x, 2.0), (Array3{{{2.0, 4.0}, {}}, {{-6.0}}}));
  EXPECT_EQ(addEl(x, 1.0), (Array3{{{2.0, 3.0}, {}}, {{-2.0}}}));
}

TEST(ElementwiseArray3, ProductAndQuotient) {
  const Array3 x{{{1.0, 2.0}, {3.0}}, {{4.0}}};
  // The 9.0 is surplus and ignored: the first row gives 1 * 2 and 2 * 4 and nothing more.
  const Array3 y{{{2.0, 4.0, 9.0}, {6.0}}, {{8.0}}};
  EXPECT_EQ(multEl(x, y), (Array3{{{2.0, 8.0}, {18.0}}, {{32.0}}}));
  EXPECT_EQ(divEl(x, y), (Array3{{{0.5, 0.5}, {0.5}}, {{0.5}}}));
  // One slice against two is a mismatch at the outermost level, so x comes back.
  EXPECT_EQ(multEl(x, Array3{{{1.0}}}), x);
  EXPECT_EQ(divEl(x, Array3{}), x);
  const Array3 shortRow{{{2.0}, {6.0}}, {{8.0}}};
  EXPECT_THROW(multEl(x, shortRow), std::out_of_range);
  EXPECT_THROW(divEl(x, shortRow), std::out_of_range);
  // The slice counts agree but the first slice lacks its second row, which throws instead of
  // falling back to x.
  const Array3 fewerRows{{{2.0, 4.0}}, {{8.0}}};
  EXPECT_THROW(multEl(x, fewerRows), std::out_of_range);
}

TEST(ElementwiseArray3, SumKeepsMismatchedPartsAtEveryLevel) {
  const Array3 x{{{1.0, 2.0}, {3.0}}, {{4.0}, {5.0}}};
  struct Case {
    const char* what;
    Array3 y;
    Array3 expected;
  };
  // Each case breaks the shape one level deeper than the one before. With a row missing in slice
  // 1, slice 0 is still added and {{4}, {5}} is kept; with one short row, just {1, 2} is kept and
  // its neighbours are added.
  const Case cases[] = {
      {"equal shapes",
       {{{1.0, 1.0}, {1.0}}, {{1.0}, {1.0}}},
       {{{2.0, 3.0}, {4.0}}, {{5.0}, {6.0}}}},
      {"different slice counts", {{{1.0, 1.0}, {1.0}}}, x},
      {"different row counts in one slice",
       {{{1.0, 1.0}, {1.0}}, {{1.0}}},
       {{{2.0, 3.0}, {4.0}}, {{4.0}, {5.0}}}},
      {"different lengths of one row",
       {{{1.0}, {1.0}}, {{1.0}, {1.0}}},
       {{{1.0, 2.0}, {4.0}}, {{5.0}, {6.0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(addEl(x, c.y), c.expected);
  }
}

TEST(Elementwise, OperandsAreNotAltered) {
  const Matrix a{{1.0, 2.0}, {3.0, 4.0}};
  const Matrix b{{5.0, 6.0}, {7.0, 8.0}};
  Matrix aCopy = a, bCopy = b;
  const Matrix r = addEl(aCopy, bCopy);
  EXPECT_EQ(aCopy, a);
  EXPECT_EQ(bCopy, b);
  Matrix mismatched = addEl(aCopy, Matrix{{1.0}});
  // The mismatch path returns the first operand's values, so writing to the result shows whether
  // it shares storage with that operand.
  mismatched[0][0] = 100.0;
  EXPECT_EQ(aCopy, a);
  EXPECT_NE(r, a);
}

}  // namespace
}  // namespace quillon
