/*
 * Tests matrix inversion, determinant and multiplication, which work on raw row pointers with the
 * sizes passed separately. RawMatrix lends out pointers to rows it owns, so a test can call a
 * function through get() and then read the outcome, or confirm an untouched input, through
 * values(). Results are compared with hand-worked cases and, on seeded random matrices, with the
 * identity or an independent elimination. Singular, empty and mismatched inputs are covered too.
 */
#include "numeric/linear_algebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numeric/nested_types.h"
#include "numeric/numeric_error.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::nearRel;

// A raw row-pointer view over nested rows that the test owns.
class RawMatrix {
 public:
  explicit RawMatrix(Matrix values) : values_(std::move(values)) {
    // The pointers refer to the rows' own storage, so they stay valid only while no row is
    // resized.
    for (RealVector& row : values_) rows_.push_back(row.data());
  }
  double** get() { return rows_.data(); }
  const Matrix& values() const { return values_; }

 private:
  Matrix values_;
  std::vector<double*> rows_;
};

Matrix randomMatrix(std::mt19937_64& rng, int rows, int cols) {
  std::normal_distribution<double> value;
  Matrix a(rows, RealVector(cols));
  for (RealVector& row : a)
    for (double& e : row) e = value(rng);
  return a;
}

// Determinant by Gaussian elimination with partial pivoting.
double eliminationDet(Matrix a) {
  const std::size_t n = a.size();
  double det = 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    if (pivot != k) {
      std::swap(a[pivot], a[k]);
      // Each row exchange flips the sign of the determinant.
      det = -det;
    }
    // After elimination the matrix is triangular, so the determinant is the product of the pivots.
    det *= a[k][k];
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
    }
  }
  return det;
}

std::string numericErrorText(double** m, int n) {
  try {
    inverse(m, n);
  } catch (const NumericError& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so that a comparison with the expected message fails with a
  // readable text.
  return "no error";
}

TEST(Inverse, KnownTwoByTwo) {
  RawMatrix m({{4.0, 7.0}, {2.0, 6.0}});
  inverse(m.get(), 2);
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {{6, -7}, {-2, 4}} / 10, written over
  // the input.
  const Matrix expected{{0.6, -0.7}, {-0.2, 0.4}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_TRUE(nearRel(m.get()[i][j], expected[i][j])) << i << j;
}

TEST(Inverse, ProductWithTheInputIsTheIdentity) {
  std::mt19937_64 rng = quillon_test::seededEngine("Inverse.ProductWithTheInputIsTheIdentity");
  for (int n : {1, 2, 3, 5, 8}) {
    SCOPED_TRACE(n);
    // A non-symmetric, diagonally dominant matrix: the row-major hand-over must not transpose it.
    Matrix a = randomMatrix(rng, n, n);
    for (int i = 0; i < n; ++i) a[i][i] += 2.0 * n;
    // inverse overwrites its argument, so it works on a copy and a stays available for the
    // product.
    RawMatrix inv(a);
    inverse(inv.get(), n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += a[i][k] * inv.values()[k][j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
      }
    }
  }
}

TEST(Inverse, SingularMatrixFailsInTheDecompositionAndLeavesTheInput) {
  for (const Matrix& singular : {Matrix{{1.0, 2.0}, {2.0, 4.0}}, Matrix{{0.0, 0.0}, {0.0, 0.0}},
                                 Matrix{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}}}) {
    SCOPED_TRACE(testing::PrintToString(singular));
    RawMatrix m(singular);
    const int n = static_cast<int>(singular.size());
    // Exact zero pivots only arise for some singular inputs in floating point; these three do.
    EXPECT_EQ(numericErrorText(m.get(), n), "Error in LU-Decomposition of covariance matrix.\n");
    // The failure must come before anything is written back.
    EXPECT_EQ(m.values(), singular);
  }
}

TEST(Inverse, EmptyMatrixIsLeftAlone) {
  // With n = 0 the null pointer must not be dereferenced.
  EXPECT_NO_THROW(inverse(nullptr, 0));
}

TEST(MatrixDet, ReadsOnlyTheUpperTriangle) {
  struct Case {
    Matrix m;
    double det;
  };
  const Case cases[] = {
      {{{2.0, 1.0}, {1.0, 2.0}}, 3.0},
      {{{2.0, 5.0}, {-9.0, 2.0}}, -21.0},
      {{{-4.0}}, -4.0},
      {{{1.0, 2.0}, {2.0, 4.0}}, 0.0},
      {{{3.0, 0.0, 0.0}, {7.0, 2.0, 0.0}, {7.0, 7.0, 0.5}}, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.m));
    RawMatrix m(c.m);
    EXPECT_NEAR(matrixDet(m.get(), static_cast<int>(c.m.size())), c.det, 1e-12);
    EXPECT_EQ(m.values(), c.m);
  }
  // The determinant of an empty matrix is the empty product, 1.
  EXPECT_EQ(matrixDet(nullptr, 0), 1.0);
}

TEST(MatrixDet, AgreesWithEliminationOnRandomSymmetricMatrices) {
  std::mt19937_64 rng =
      quillon_test::seededEngine("MatrixDet.AgreesWithEliminationOnRandomSymmetricMatrices");
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    Matrix a = randomMatrix(rng, n, n);
    // The reference gets the upper triangle mirrored downwards, while matrixDet gets a itself,
    // whose lower triangle holds unrelated numbers.
    Matrix symmetric = a;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) symmetric[i][j] = a[j][i];
    RawMatrix m(a);
    EXPECT_TRUE(nearRel(matrixDet(m.get(), n), eliminationDet(symmetric), 1e-9));
  }
}

TEST(MatrixMult, ProductAndDimensionWarning) {
  RawMatrix a({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
  RawMatrix b({{7.0, 8.0}, {9.0, 10.0}, {11.0, 12.0}});
  // Starting from -1 exposes entries that are left unwritten or added to instead of being
  // overwritten.
  RawMatrix c({{-1.0, -1.0}, {-1.0, -1.0}});
  testing::internal::CaptureStdout();
  matrixMult(a.get(), 2, 3, b.get(), 3, 2, c.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The first entry is 1 * 7 + 2 * 9 + 3 * 11 = 58.
  EXPECT_EQ(c.values(), (Matrix{{58.0, 64.0}, {139.0, 154.0}}));

  // b has two rows only: the sum stops there instead of reading past it.
  RawMatrix square({{1.0, 0.0}, {0.0, 2.0}});
  testing::internal::CaptureStdout();
  matrixMult(a.get(), 2, 3, square.get(), 2, 2, c.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Wrong dimensions for matrix multiplication!\n");
  // The third column of a drops out, so the last entry is 4 * 0 + 5 * 2 = 10. The mismatch prints
  // a warning but still fills c.
  EXPECT_EQ(c.values(), (Matrix{{1.0, 4.0}, {4.0, 10.0}}));
  EXPECT_EQ(a.values(), (Matrix{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}));
}

}  // namespace
}  // namespace quillon
