/*
 * Exercises the emission parameter container through its public accessors, with one constructor
 * overload per emission kind. The Gaussian tests build a container from nested vectors and compare
 * its stored inverse and determinant with values from a separate Cholesky computation. The later
 * tests cover the scratch weights sized by setDataVars and the tables that initUniqueObsProb
 * derives from the observations. Ownership differs between the inputs: the Gaussian arrays are
 * handed over as heap copies, while start, probs, factors and lens stay with the test, and the
 * container only points at them.
 */
#include "emission/param_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/numeric_error.h"
#include "numeric/raw_arrays.h"
#include "reference_normal.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::gaussianContainer;
using quillon_test::Mat;
using quillon_test::nearRel;
using quillon_test::Vec;

TEST(GaussianContainer, OneDimensionHoldsReciprocalAndVariance) {
  int start[] = {0};
  // updateCov is 0 and sharedCov is 1, so swapping the two constructor arguments would show in the
  // getters below.
  auto p = gaussianContainer({1.5}, {{4.0}}, start, 0, 1);
  EXPECT_EQ(p->getWhichOne(), 1);
  EXPECT_EQ(p->getD(), 1);
  // Compares addresses: the container keeps the caller's start pointer, so that array has to live
  // as long as it is read through the container.
  EXPECT_EQ(p->getStart(), start);
  EXPECT_EQ(p->getUpdateCov(), 0);
  EXPECT_EQ(p->getSharedCov(), 1);
  EXPECT_EQ(p->getLogCovPrior(), 0.0);
  EXPECT_EQ(p->getGaussianMU()[0][0], 1.5);
  EXPECT_EQ(p->getGaussianSIGMA()[0][0], 4.0);
  EXPECT_DOUBLE_EQ(p->getGaussianINVSIGMA()[0][0], 0.25);
  EXPECT_DOUBLE_EQ(p->getGaussianDET(), 4.0);
}

TEST(GaussianContainer, InverseAndDeterminantMatchIndependentComputation) {
  auto rng = quillon_test::seededEngine("GaussianContainer.Inverse");
  for (int D : {2, 3, 5}) {
    const Mat sigma = quillon_test::randomSpd(D, rng);
    std::vector<int> start(D);
    for (int i = 0; i < D; ++i) start[i] = i;
    auto p = gaussianContainer(quillon_test::randomVector(D, rng), sigma, start.data());
    const Mat inv = quillon_test::referenceInverse(sigma);
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < D; ++j) {
        // The tolerance is relative because the reference comes from a Cholesky factorisation,
        // whose rounding need not match the container's. The covariance is only stored, so it is
        // compared exactly.
        EXPECT_TRUE(nearRel(p->getGaussianINVSIGMA()[i][j], inv[i][j], 1e-9)) << D << " " << i << j;
        // The caller's covariance is kept as given, not overwritten by the inversion.
        EXPECT_EQ(p->getGaussianSIGMA()[i][j], sigma[i][j]);
      }
    EXPECT_TRUE(nearRel(p->getGaussianDET(), quillon_test::referenceDet(sigma), 1e-9)) << D;
  }
}

TEST(GaussianContainer, SingularCovarianceThrowsAndReleasesEverything) {
  // The sanitizer run shows that mean, covariance and inverse are released on the way out.
  int start[] = {0, 1};
  try {
    // The second row is twice the first, so the determinant 1 * 4 - 2 * 2 is exactly 0. Both
    // arrays are created inside the call and the test keeps no pointer to them, and the destructor
    // of an object whose constructor threw does not run, so they have to be released before the
    // exception leaves.
    ParamContainerEmissions p(vectorToArray(Vec{0.0, 0.0}), vectorToArray(Mat{{1, 2}, {2, 4}}), 0.0,
                              2, start, 1, 1);
    FAIL() << "no exception";
  } catch (const NumericError& e) {
    EXPECT_STREQ(e.what(), "Error in LU-Decomposition of covariance matrix.\n");
  }
}

TEST(GaussianContainer, SetSigmaRecomputesInverseAndDeterminant) {
  int start[] = {0, 1};
  auto p = gaussianContainer({0.0, 0.0}, {{1, 0}, {0, 1}}, start);
  const Mat next = {{4, 7}, {7, 20}};
  double row0[] = {4, 7}, row1[] = {7, 20};
  // These rows live on the stack, so the setter has to copy the values; adopting the pointers
  // would make the container free memory it does not own.
  double* rows[] = {row0, row1};
  p->setGaussianSIGMA(rows);
  const Mat inv = quillon_test::referenceInverse(next);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(p->getGaussianSIGMA()[i][j], next[i][j]);
      EXPECT_TRUE(nearRel(p->getGaussianINVSIGMA()[i][j], inv[i][j]));
    }
  EXPECT_TRUE(nearRel(p->getGaussianDET(), 31.0));

  // Passing the container's own inverse (an alias) still yields the determinant of the input.
  p->setGaussianSIGMA(p->getGaussianINVSIGMA());
  // The inverse of {{4, 7}, {7, 20}} is {{20, -7}, {-7, 4}} / 31, with determinant 1/31, and
  // inverting it again brings back the 7 at [0][1]. A setter that wrote its result before it had
  // finished reading the input would spoil these values.
  EXPECT_TRUE(nearRel(p->getGaussianDET(), 1.0 / 31.0));
  EXPECT_TRUE(nearRel(p->getGaussianINVSIGMA()[0][1], 7.0));
}

TEST(GaussianContainer, ElementSettersWriteTheirEntry) {
  int start[] = {0, 1};
  auto p = gaussianContainer({0.0, 0.0}, {{1, 0}, {0, 1}}, start);
  p->setGaussianMUelement(3.0, 1);
  p->setGaussianSIGMAelement(5.0, 0, 1);
  p->setGaussianINVSIGMAelement(6.0, 1, 0);
  double m0[] = {7.0}, m1[] = {8.0};
  // Has to be read before setGaussianMU below, which replaces both mean entries from a D x 1 array
  // of rows.
  EXPECT_EQ(p->getGaussianMU()[1][0], 3.0);
  double* m[] = {m0, m1};
  p->setGaussianMU(m);
  EXPECT_EQ(p->getGaussianMU()[0][0], 7.0);
  EXPECT_EQ(p->getGaussianMU()[1][0], 8.0);
  EXPECT_EQ(p->getGaussianSIGMA()[0][1], 5.0);
  EXPECT_EQ(p->getGaussianINVSIGMA()[1][0], 6.0);
  // No inversion happens behind the element setters.
  EXPECT_EQ(p->getGaussianINVSIGMA()[0][0], 1.0);
  EXPECT_DOUBLE_EQ(p->getGaussianDET(), 1.0);
}

TEST(OtherContainers, EachOverloadRecordsItsKindAndMembers) {
  int start[] = {4, 2};
  double probs[] = {0.2, 0.8};
  double factors[] = {1.0, 2.0};

  ParamContainerEmissions bernoulli(0.3, 2, start);
  EXPECT_EQ(bernoulli.getWhichOne(), 2);
  EXPECT_EQ(bernoulli.getBernoulliP(), 0.3);
  EXPECT_EQ(bernoulli.getStart(), start);

  ParamContainerEmissions bare(3);
  EXPECT_EQ(bare.getWhichOne(), 3);
  EXPECT_EQ(bare.getD(), 3);

  // The trailing int is what separates this overload from the Bernoulli one, whose three
  // parameters have the same types as the first three here.
  ParamContainerEmissions poisson(2.5, 2, start, 99);
  EXPECT_EQ(poisson.getWhichOne(), 4);
  EXPECT_EQ(poisson.getPoissonLambda(), 2.5);

  ParamContainerEmissions multinomial(probs, 2, 1, start);
  EXPECT_EQ(multinomial.getWhichOne(), 5);
  EXPECT_EQ(multinomial.getMultinomialP(), probs);
  EXPECT_EQ(multinomial.getN(), 2);
  EXPECT_EQ(multinomial.getD(), 1);
  // The write goes through to the caller's array and changes probs[1] from 0.8 to 0.5, because the
  // container holds the pointer and not a copy.
  multinomial.setMultinomialPelement(0.5, 1);
  EXPECT_EQ(probs[1], 0.5);

  ParamContainerEmissions negBinomial(3.0, 4.0, factors, 0.1, 2, start);
  EXPECT_EQ(negBinomial.getWhichOne(), 6);
  EXPECT_EQ(negBinomial.getMuNB(), 3.0);
  EXPECT_EQ(negBinomial.getSizeNB(), 4.0);
  EXPECT_EQ(negBinomial.getSizeFactorNB(), factors);
  EXPECT_EQ(negBinomial.getPiNB(), 0.1);

  ParamContainerEmissions poiLog(1.0, 0.5, factors, 2, start);
  EXPECT_EQ(poiLog.getWhichOne(), 7);
  EXPECT_EQ(poiLog.getMuPoiLog(), 1.0);
  EXPECT_EQ(poiLog.getSigmaPoiLog(), 0.5);
  EXPECT_EQ(poiLog.getSizeFactorPoiLog(), factors);
  // Kinds without Gaussian parameters leave the mean pointer null, so code that dereferences it
  // has to check getWhichOne() first.
  EXPECT_EQ(poiLog.getGaussianMU(), nullptr);
  // Destroying these releases nothing they were given: probs and factors live on the stack.
}

TEST(OtherContainers, ElementSettersIgnoreTheIndex) {
  ParamContainerEmissions p(3);
  // Indices 5 and 12 lie beyond the container's 3 components, yet the writes are valid because
  // each of these parameters is a single value.
  p.setBernoulliPelement(0.3, 5);
  p.setPoissonLambdaelement(7.0, 12);
  EXPECT_EQ(p.getBernoulliP(), 0.3);
  EXPECT_EQ(p.getPoissonLambda(), 7.0);
}

TEST(ScratchWeights, OwnBufferIsZeroedAndReplacedWithoutLeaking) {
  ParamContainerEmissions p(1);
  // The middle sequence is empty, so its row has no entry that may be read; the loop below skips
  // it by its length.
  int lens[] = {3, 0, 2};
  p.setDataVars(3, lens);
  EXPECT_EQ(p.getNsample(), 3);
  EXPECT_EQ(p.getT(), lens);
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < lens[s]; ++k) EXPECT_EQ(p.getGammaAux()[s][k], 0.0);
  // The arguments are value, sequence and position; [2][1] is the last entry of the third
  // sequence, whose length is 2.
  p.setGammaAux(0.7, 2, 1);
  EXPECT_EQ(p.getGammaAux()[2][1], 0.7);
  int lens2[] = {1};
  p.setDataVars(1, lens2);
  EXPECT_EQ(p.getGammaAux()[0][0], 0.0);
}

TEST(ScratchWeights, BorrowedBufferIsLeftToItsOwner) {
  std::vector<double> row = {1.0, 2.0};
  double* rows[] = {row.data()};
  {
    ParamContainerEmissions p(1);
    int lens[] = {4};
    p.setDataVars(1, lens);
    // The container already has a buffer of its own here, so this overload has to drop that one
    // and also remember that the new rows are not its to free.
    p.setDataVars(rows);
    p.setGammaAux(5.0, 0, 1);
    EXPECT_EQ(p.getGammaAux(), rows);
  }
  // A release by the container would be a bad free of stack and vector memory.
  EXPECT_EQ(row[1], 5.0);
}

struct MarkerCase {
  const char* name;
  std::vector<double> values;
  // Expected table, indexed by value from 0 to the largest one seen: 1 where the value occurs, -1
  // where it does not. {0, 2, 2} gives three entries, and with nothing to mark one entry of -1
  // remains. Negatives are excluded before truncation, since -0.5 would otherwise become 0 and
  // mark it.
  std::vector<double> table;
};

TEST(UniqueObsProb, MarksTheValuesThatOccur) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MarkerCase> cases = {
      {"repeated", {0, 2, 2}, {1, -1, 1}},
      {"empty", {}, {-1}},
      {"fractional values truncate", {1.7, 0.2}, {1, 1}},
      {"NaN and negative values mark nothing", {nan, -3, 3}, {-1, -1, -1, 1}},
      {"all negative", {-2, -0.5}, {-1}},
  };
  for (const MarkerCase& c : cases) {
    // Column 1 is the selected one; column 0 holds noise that must not be read.
    std::vector<std::vector<double>> obs;
    // Reading column 0 by mistake would give a table of 1001 entries.
    for (double v : c.values) obs.push_back({1000.0, v});
    std::vector<double*> rows;
    for (auto& o : obs) rows.push_back(o.data());
    double** seq[] = {rows.data()};
    int lens[] = {static_cast<int>(rows.size())};
    int start[] = {1};
    ParamContainerEmissions p(0.5, 1, start);
    p.initUniqueObsProb(seq, 1, lens);
    // Fatal on mismatch, because the loop below reads as many entries as the expected table has.
    ASSERT_EQ(p.getUniqueLens()[0][0], static_cast<int>(c.table.size())) << c.name;
    for (size_t v = 0; v < c.table.size(); ++v)
      EXPECT_EQ(p.getUniqueObsProb()[0][v], c.table[v]) << c.name << " value " << v;
  }
}

TEST(UniqueObsProb, SeveralSequencesAndComponentsAndRebuilding) {
  // Two components read columns 2 and 0; the table kept per sequence is that of column 0.
  double a0[] = {3, 9, 1}, a1[] = {0, 9, 4};
  // In sequence A, column 2 holds 1 and 4, giving length 5, and column 0 holds 3 and 0, giving
  // length 4. In sequence B the two columns hold 0 and 1, giving lengths 1 and 2. The 9s in column
  // 1 belong to no component and would show up as length 10.
  double b0[] = {1, 9, 0};
  double* seqA[] = {a0, a1};
  double* seqB[] = {b0};
  double** data[] = {seqA, seqB};
  int lens[] = {2, 1};
  int start[] = {2, 0};
  ParamContainerEmissions p(0.5, 2, start);
  p.initUniqueObsProb(data, 2, lens);
  EXPECT_EQ(p.getUniqueLens()[0][0], 5);
  EXPECT_EQ(p.getUniqueLens()[0][1], 4);
  EXPECT_EQ(p.getUniqueLens()[1][0], 1);
  EXPECT_EQ(p.getUniqueLens()[1][1], 2);
  const double tableA[] = {1, -1, -1, 1};
  for (int v = 0; v < 4; ++v) EXPECT_EQ(p.getUniqueObsProb()[0][v], tableA[v]) << v;
  EXPECT_EQ(p.getUniqueObsProb()[1][0], -1.0);
  EXPECT_EQ(p.getUniqueObsProb()[1][1], 1.0);

  // A second call replaces the tables; the sanitizer run shows the first ones are released.
  p.initUniqueObsProb(data, 1, lens);
  EXPECT_EQ(p.getUniqueLens()[0][1], 4);
}

TEST(ContainerVector, HoldsPointers) {
  ParamContainerEmissions** v = allocateParamContainerVector(2);
  ParamContainerEmissions a(1), b(2);
  v[0] = &a;
  v[1] = &b;
  EXPECT_EQ(v[1]->getD(), 2);
  // Frees only the array of pointers; the containers are locals and destroy themselves.
  delete[] v;
}

}  // namespace
}  // namespace quillon
