/*
 * Exercises the conversions from nested vectors to raw arrays and the allocators of raw vectors
 * and matrices, each with its matching release. The release paths do not mix: converted arrays go
 * to delete[] or deleteArray, allocateNumeric results to std::free, and the allocateMem group to
 * its own deallocateMem functions with the same dimensions. Failure differs too: the
 * allocateNumeric pair prints a message and returns null, while the allocateMem group throws
 * std::bad_alloc.
 */
#include "numeric/raw_arrays.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace quillon {
namespace {

TEST(VectorToArray, CopiesVectors) {
  const RealVector v{1.5, -2.0, 3.0};
  double* flat = vectorToArray1D(v);
  double** column = vectorToArray(v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(flat[i], v[i]);
    EXPECT_EQ(column[i][0], v[i]);
  }
  delete[] flat;
  // A vector becomes one row per element with a single column, so the row count to release is the
  // vector's length, 3. The raw pointer carries no length, so the caller has to supply it.
  deleteArray(column, 3);
}

// Row 0 sets the width to 2 for the whole array, so the 5.0 in row 1 is dropped and a[1][2] must
// not be read.
TEST(VectorToArray, MatrixRowsHoldTheFirstRowWidth) {
  double** a = vectorToArray(Matrix{{1.0, 2.0}, {3.0, 4.0, 5.0}});
  EXPECT_EQ(a[0][0], 1.0);
  EXPECT_EQ(a[0][1], 2.0);
  EXPECT_EQ(a[1][0], 3.0);
  EXPECT_EQ(a[1][1], 4.0);
  deleteArray(a, 2);
  // Empty input still gives a result that deleteArray accepts with zero rows.
  deleteArray(vectorToArray(Matrix{}), 0);
  deleteArray(vectorToArray(RealVector{}), 0);
}

TEST(VectorToArray, ShortRowIsOutOfRange) {
  EXPECT_THROW(vectorToArray(Matrix{{1.0, 2.0}, {3.0}}), std::out_of_range);
}

TEST(AllocateNumeric, UsableVectorAndMatrix) {
  testing::internal::CaptureStdout();
  double* v = allocateNumericVector(4);
  double** m = allocateNumericMatrix(2, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(m, nullptr);
  // Elements are written before they are read, because no initial content is checked for these
  // allocators, unlike the zero-filled group below.
  for (int i = 0; i < 4; ++i) v[i] = i;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i * 3 + j;
  EXPECT_EQ(v[3], 3.0);
  EXPECT_EQ(m[1][2], 5.0);
  std::free(v);
  // The rows go first, since their pointers are read out of m, which is freed last.
  for (int i = 0; i < 2; ++i) std::free(m[i]);
  std::free(m);
}

TEST(AllocateNumeric, FailureIsReportedOnTheConsole) {
  testing::internal::CaptureStdout();
  double* v = allocateNumericVector(-1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory!\n");
  EXPECT_EQ(v, nullptr);
  testing::internal::CaptureStdout();
  double** rowsMissing = allocateNumericMatrix(-1, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory!\n");
  EXPECT_EQ(rowsMissing, nullptr);
  // A failed row releases the rows made before it and gives no matrix.
  testing::internal::CaptureStdout();
  // Two rows are requested but one message is expected, so the first row that fails has to end the
  // work.
  double** rowMissing = allocateNumericMatrix(2, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough memory!\n");
  EXPECT_EQ(rowMissing, nullptr);
}

// The three interchangeable rows x cols allocators and their release functions.
struct MatrixAllocator {
  const char* name;
  std::function<int(double***, int, int)> allocate;
  std::function<int(double**, int, int)> release;
};

// The EmissionProb functions take columns before rows. The lambdas swap the two, so a 2x3 request
// reaches them as (3, 2) and the tests can use rows x cols throughout.
const MatrixAllocator kMatrixAllocators[] = {
    {"Alpha", allocateMemAlpha, deallocateMemAlpha},
    {"Beta", allocateMemBeta, deallocateMemBeta},
    {"Gamma", allocateMemGamma, deallocateMemGamma},
    {"EmissionProb",
     [](double*** out, int rows, int cols) { return allocateMemEmissionProb(out, cols, rows); },
     [](double** p, int rows, int cols) { return deallocateMemEmissionProb(p, cols, rows); }},
};

TEST(ZeroAllocators, MatricesAreZeroFilled) {
  struct Shape {
    int rows, cols;
  };
  for (const MatrixAllocator& a : kMatrixAllocators) {
    // The 3x0 and 0x4 shapes have no element to compare; they check that allocation and release
    // cope with empty rows and with no rows.
    for (Shape s : {Shape{2, 3}, Shape{3, 0}, Shape{0, 4}, Shape{1, 1}}) {
      SCOPED_TRACE(testing::Message() << a.name << " " << s.rows << "x" << s.cols);
      double** m = nullptr;
      a.allocate(&m, s.rows, s.cols);
      for (int i = 0; i < s.rows; ++i)
        for (int j = 0; j < s.cols; ++j) EXPECT_EQ(m[i][j], 0.0);
      a.release(m, s.rows, s.cols);
    }
  }
}

TEST(ZeroAllocators, VectorAndThreeLevelArrayAreZeroFilled) {
  double* r = nullptr;
  allocateMemRescFac(&r, 5, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i], 0.0);
  deallocateMemRescFac(r, 5, 0);

  double*** x = nullptr;
  // The second count serves both inner levels, so this is 3 x 2 x 2 = 12 elements.
  allocateMemXsi(&x, 3, 2);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_EQ(x[p][i][j], 0.0);
  deallocateMemXsi(x, 3, 2);
}

TEST(ZeroAllocators, NegativeCountRaisesAllocationFailure) {
  double** m = nullptr;
  double* v = nullptr;
  double*** x = nullptr;
  // Each count is made negative in turn, so failure is covered for the rows as well as for the
  // columns.
  for (const MatrixAllocator& a : kMatrixAllocators) {
    SCOPED_TRACE(a.name);
    EXPECT_THROW(a.allocate(&m, -1, 2), std::bad_alloc);
    EXPECT_THROW(a.allocate(&m, 2, -1), std::bad_alloc);
  }
  EXPECT_THROW(allocateMemRescFac(&v, -1, 0), std::bad_alloc);
  EXPECT_THROW(allocateMemXsi(&x, -1, 2), std::bad_alloc);
  EXPECT_THROW(allocateMemXsi(&x, 2, -1), std::bad_alloc);
}

}  // namespace
}  // namespace quillon
