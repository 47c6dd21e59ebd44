/*
 * Checks the re-estimation of mean and covariance from weighted observations, for plain weights,
 * for two coupled weight columns and for observations paired with their mirrored form. Each test
 * feeds sequences into a density's accumulators and then updates it, while the same weighted
 * points are collected in a plain list. Moments computed directly from that list are the reference
 * for the mean, covariance, inverse and determinant in the density's container. Further tests
 * cover the recorded weights, an update from one sequence, a fixed covariance, and a covariance
 * pooled over several densities.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "emission/multivariate_gaussian.h"
#include "reference_normal.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::gaussianContainer;
using quillon_test::Mat;
using quillon_test::nearRel;
using quillon_test::Vec;

// The three-element initialisers of start and revMap and the identity matrices below are written
// for this value and have to change with it.
constexpr int kD = 3;

// Observation columns, with a column map that swaps the first two and keeps the third.
struct Sequences {
  std::vector<std::vector<Vec>> obs;    // [s][k] -> observation row
  std::vector<std::vector<Vec>> gamma;  // [s][k] -> two weight columns
  std::vector<std::vector<int>> mask;   // [s][k]
  // A divisor per sequence: an entry of the first sequence counts with 1 / 2 = 0.5 of its gamma,
  // one of the second with 1 / 0.5 = 2.
  std::vector<double> weight = {2.0, 0.5};
  std::vector<int> lens = {5, 4};
  int start[kD] = {0, 1, 2};
  int revMap[kD] = {1, 0, 2};

  // Raw views handed to the density.
  std::vector<std::vector<double*>> rowPtrs;
  // These views point into the vectors above, so a copied Sequences would still refer to the
  // original's storage; pass it by reference.
  std::vector<double**> data;
  std::vector<std::vector<double*>> gammaPtrs;
  std::vector<int*> maskPtrs;
  // Weight column 1 again, as one contiguous array per sequence, the form in which
  // updateCoupledRevop takes it.
  std::vector<std::vector<double>> gamma2Rows;
  std::vector<double*> gamma2;

  explicit Sequences(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.05, 1.0);
    for (size_t s = 0; s < lens.size(); ++s) {
      obs.emplace_back();
      gamma.emplace_back();
      mask.emplace_back();
      for (int k = 0; k < lens[s]; ++k) {
        obs[s].push_back(quillon_test::randomVector(kD, rng, -3.0, 3.0));
        gamma[s].push_back({u(rng), u(rng)});
        // Entry 1 of each sequence is masked; a nonzero mask keeps an entry out of the moments.
        mask[s].push_back(k == 1 ? 1 : 0);
      }
    }
    // Pointers are taken in a second pass, once the data vectors are complete, because a push_back
    // may reallocate and leave earlier pointers dangling. The outer arrays of pointers wait for a
    // third pass for the same reason.
    for (size_t s = 0; s < lens.size(); ++s) {
      rowPtrs.emplace_back();
      gammaPtrs.emplace_back();
      gamma2Rows.emplace_back();
      for (int k = 0; k < lens[s]; ++k) {
        rowPtrs[s].push_back(obs[s][k].data());
        gammaPtrs[s].push_back(gamma[s][k].data());
        gamma2Rows[s].push_back(gamma[s][k][1]);
      }
      maskPtrs.push_back(mask[s].data());
    }
    for (size_t s = 0; s < lens.size(); ++s) {
      data.push_back(rowPtrs[s].data());
      gamma2.push_back(gamma2Rows[s].data());
    }
  }

  // With the maps above, (x0, x1, x2) becomes (x1, x0, x2).
  Vec mirrored(const Vec& x) const {
    Vec m(kD);
    for (int i = 0; i < kD; ++i) m[i] = x[revMap[start[i]]];
    return m;
  }
};

// One weighted point of the reference moments; the weight already includes 1 / weight[s].
struct Point {
  int seq;
  double w;
  Vec x;
};

// Dividing by the total weight means that a factor common to all points cancels out; the total
// must not be zero.
Vec weightedMean(const std::vector<Point>& pts) {
  Vec m(kD, 0.0);
  double total = 0.0;
  for (const Point& p : pts) {
    total += p.w;
    for (int i = 0; i < kD; ++i) m[i] += p.w * p.x[i];
  }
  for (double& v : m) v /= total;
  return m;
}

// Scatter about the given m, divided by the total weight with no small-sample correction. m need
// not be the mean of pts: the one-sequence test passes the mean of both sequences.
Mat weightedCovariance(const std::vector<Point>& pts, const Vec& m) {
  Mat c(kD, Vec(kD, 0.0));
  double total = 0.0;
  for (const Point& p : pts) {
    total += p.w;
    for (int i = 0; i < kD; ++i)
      for (int j = 0; j < kD; ++j) c[i][j] += p.w * (p.x[i] - m[i]) * (p.x[j] - m[j]);
  }
  for (auto& row : c)
    for (double& v : row) v /= total;
  return c;
}

// Inverse and determinant are compared as well as the covariance, since the container stores them
// separately and an update that left them stale would spoil later densities. The mean is stored as
// a column, hence the index [i][0].
void expectGaussian(const ParamContainerEmissions& p, const Vec& mean, const Mat& cov,
                    const char* name) {
  const Mat inv = quillon_test::referenceInverse(cov);
  for (int i = 0; i < kD; ++i) {
    EXPECT_TRUE(nearRel(p.getGaussianMU()[i][0], mean[i])) << name << " mean " << i;
    for (int j = 0; j < kD; ++j) {
      EXPECT_TRUE(nearRel(p.getGaussianSIGMA()[i][j], cov[i][j])) << name << " cov " << i << j;
      EXPECT_TRUE(nearRel(p.getGaussianINVSIGMA()[i][j], inv[i][j], 1e-9))
          << name << " inverse " << i << j;
    }
  }
  EXPECT_TRUE(nearRel(p.getGaussianDET(), quillon_test::referenceDet(cov), 1e-9)) << name;
}

// Starts from mean zero and identity covariance, so an update that does nothing shows up, and a
// fixed covariance is easy to recognise. The sequence count and lengths are set on the container
// before the density takes it over.
std::unique_ptr<MultivariateGaussian> freshDensity(Sequences& q, int updateCov, int sharedCov) {
  auto p = gaussianContainer(Vec(kD, 0.0), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, q.start, updateCov,
                             sharedCov);
  p->setDataVars(static_cast<int>(q.lens.size()), q.lens.data());
  return std::make_unique<MultivariateGaussian>(p.release());
}

enum class Kind { kPlain, kCoupled, kRevopDirect, kRevopMirrored };

struct UpdateCase {
  const char* name;
  Kind kind;
};

// Feeds every sequence to the accumulator of the case, then updates over all sequences, and
// returns the weighted points the result must be the moments of.
std::vector<Point> runCase(Kind kind, Sequences& q, MultivariateGaussian& g) {
  int revFlag[2] = {0, 0};
  // A flag of 1 leaves column 0 with the observation as it stands; with 0, column 0 belongs to the
  // mirrored one.
  if (kind == Kind::kRevopDirect) revFlag[0] = revFlag[1] = 1;
  std::vector<Point> pts;
  // All sequences are accumulated before the single update below, because the covariance is taken
  // about the new mean, which depends on every one of them.
  for (int s = 0; s < static_cast<int>(q.lens.size()); ++s) {
    double** gamma = q.gammaPtrs[s].data();
    switch (kind) {
      case Kind::kPlain:
        g.updateAuxiliaries(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 1,
                            q.maskPtrs.data());
        break;
      case Kind::kCoupled:
        g.updateAuxiliariesCoupled(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 0, 1,
                                   q.maskPtrs.data());
        break;
      default:
        g.updateAuxiliariesCoupledRevop(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 0,
                                        1, revFlag, q.revMap, q.maskPtrs.data());
    }
    // Builds the reference from the raw data, independently of the accumulators. For b = 0.4 and e
    // = 0.6 in the first sequence, the plain case gives one point of weight 0.3, the coupled case
    // one of weight 0.5, and the revop cases two points of weights 0.2 and 0.3, one of them
    // mirrored.
    for (int k = 0; k < q.lens[s]; ++k) {
      if (q.mask[s][k] != 0) continue;
      const double scale = 1.0 / q.weight[s];
      const Vec& x = q.obs[s][k];
      const double b = q.gamma[s][k][0];
      const double e = q.gamma[s][k][1];
      switch (kind) {
        case Kind::kPlain:
          pts.push_back({s, scale * e, x});
          break;
        case Kind::kCoupled:
          pts.push_back({s, scale * (b + e), x});
          break;
        case Kind::kRevopDirect:
          pts.push_back({s, scale * b, x});
          pts.push_back({s, scale * e, q.mirrored(x)});
          break;
        case Kind::kRevopMirrored:
          pts.push_back({s, scale * b, q.mirrored(x)});
          pts.push_back({s, scale * e, x});
      }
    }
  }
  if (kind == Kind::kPlain || kind == Kind::kCoupled) {
    // The last argument selects the sequence for the covariance; -1 takes them all.
    g.update(q.data.data(), q.weight.data(), q.maskPtrs.data(), -1);
  } else {
    g.updateCoupledRevop(q.data.data(), q.weight.data(), 0, revFlag, q.revMap, q.gamma2.data(),
                         q.maskPtrs.data(), -1);
  }
  return pts;
}

TEST(GaussianUpdate, MomentsOfTheWeightedObservations) {
  auto rng = quillon_test::seededEngine("GaussianUpdate.MomentsOfTheWeightedObservations");
  Sequences q(rng);
  const std::vector<UpdateCase> cases = {
      {"plain", Kind::kPlain},
      {"coupled", Kind::kCoupled},
      {"revop direct", Kind::kRevopDirect},
      {"revop mirrored", Kind::kRevopMirrored},
  };
  for (const UpdateCase& c : cases) {
    // A new density per case, so that nothing accumulated by one kind reaches the next.
    auto g = freshDensity(q, 1, 0);
    const std::vector<Point> pts = runCase(c.kind, q, *g);
    const Vec mean = weightedMean(pts);
    expectGaussian(*g->getParameter(), mean, weightedCovariance(pts, mean), c.name);
    // Without a shared covariance the accumulators start over.
    for (int i = 0; i < kD; ++i)
      for (int j = 0; j < kD; ++j) {
        EXPECT_EQ(g->getUpdateNumeratorSigma()[i][j], 0.0) << c.name;
        EXPECT_EQ(g->getUpdateDenominatorSigma()[i][j], 0.0) << c.name;
      }
  }
}

TEST(GaussianUpdate, AuxiliariesRecordEveryEntryWeight) {
  auto rng = quillon_test::seededEngine("GaussianUpdate.AuxiliariesRecordEveryEntryWeight");
  Sequences q(rng);
  auto g = freshDensity(q, 1, 0);
  const int s = 0;
  double** gamma = q.gammaPtrs[s].data();
  int revFlag[2] = {1, 1};
  // Fetched once and read after each of the three calls: the weights are written over in the same
  // buffer and do not add up from call to call.
  double** aux = g->getParameter()->getGammaAux();
  // Masked entries (k = 1) are recorded too.
  g->updateAuxiliaries(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 1,
                       q.maskPtrs.data());
  for (int k = 0; k < q.lens[s]; ++k) EXPECT_EQ(aux[s][k], q.gamma[s][k][1]);
  g->updateAuxiliariesCoupled(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 0, 1,
                              q.maskPtrs.data());
  for (int k = 0; k < q.lens[s]; ++k) EXPECT_EQ(aux[s][k], q.gamma[s][k][0] + q.gamma[s][k][1]);
  g->updateAuxiliariesCoupledRevop(q.data.data(), gamma, q.weight.data(), q.lens.data(), s, 0, 1,
                                   revFlag, q.revMap, q.maskPtrs.data());
  // Here only column 0 is recorded, without column 1 added; updateCoupledRevop receives column 1
  // separately as gamma2.
  for (int k = 0; k < q.lens[s]; ++k) EXPECT_EQ(aux[s][k], q.gamma[s][k][0]);
}

TEST(GaussianUpdate, OneSequenceAndMeanOnly) {
  auto rng = quillon_test::seededEngine("GaussianUpdate.OneSequenceAndMeanOnly");
  Sequences q(rng);
  for (int updateCov : {1, 0}) {
    auto g = freshDensity(q, updateCov, 0);
    // Only the list of points is used from this run; the density checked below is h.
    const std::vector<Point> all = runCase(Kind::kPlain, q, *g);
    // runCase updated over every sequence; redo the covariance from sequence 1 alone, with the
    // mean accumulated from both sequences.
    auto h = freshDensity(q, updateCov, 0);
    for (int s = 0; s < 2; ++s)
      h->updateAuxiliaries(q.data.data(), q.gammaPtrs[s].data(), q.weight.data(), q.lens.data(), s,
                           1, q.maskPtrs.data());
    // Limits the covariance to sequence 1, while the mean still rests on the accumulators of both
    // sequences.
    h->update(q.data.data(), q.weight.data(), q.maskPtrs.data(), 1);
    const Vec mean = weightedMean(all);
    std::vector<Point> second;
    for (const Point& p : all)
      if (p.seq == 1) second.push_back(p);
    // With covariance updates off, the identity given at construction has to survive, and with it
    // its inverse and determinant.
    const Mat cov =
        updateCov ? weightedCovariance(second, mean) : Mat{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    expectGaussian(*h->getParameter(), mean, cov, updateCov ? "sequence 1" : "mean only");
  }
}

TEST(GaussianUpdate, SharedCovariancePoolsAccumulators) {
  auto rng = quillon_test::seededEngine("GaussianUpdate.SharedCovariancePoolsAccumulators");
  Sequences q(rng);
  // The shared setting keeps numerator and denominator after update, as computeShared still has to
  // read them; without it they would be back at zero.
  auto a = freshDensity(q, 1, 1);
  auto b = freshDensity(q, 1, 1);
  const std::vector<Point> ptsA = runCase(Kind::kPlain, q, *a);
  const std::vector<Point> ptsB = runCase(Kind::kCoupled, q, *b);
  const Vec meanA = weightedMean(ptsA);
  const Vec meanB = weightedMean(ptsB);

  EmissionFunction* all[] = {a.get(), b.get()};
  // Both densities must have finished their own update first, since the pooled covariance combines
  // what each has accumulated. Only the density it is called on is changed.
  a->computeShared(all, 2);
  // Pooled: each density's cross-products about its own mean, over the weights of both.
  Mat pooled(kD, Vec(kD, 0.0));
  double total = 0.0;
  for (const auto* set : {&ptsA, &ptsB}) {
    // Deviations are taken from each density's own mean, so the distance between the two means
    // does not widen the pooled covariance.
    const Vec& m = set == &ptsA ? meanA : meanB;
    for (const Point& p : *set) {
      total += p.w;
      for (int i = 0; i < kD; ++i)
        for (int j = 0; j < kD; ++j) pooled[i][j] += p.w * (p.x[i] - m[i]) * (p.x[j] - m[j]);
    }
  }
  for (auto& row : pooled)
    for (double& v : row) v /= total;
  expectGaussian(*a->getParameter(), meanA, pooled, "pooled");
  // b keeps its own covariance until it pools too.
  expectGaussian(*b->getParameter(), meanB, weightedCovariance(ptsB, meanB), "own");

  // Clearing is a separate, explicit step when the covariance is shared, because update leaves the
  // accumulators filled.
  a->resetShared();
  for (int i = 0; i < kD; ++i)
    for (int j = 0; j < kD; ++j) {
      EXPECT_EQ(a->getUpdateNumeratorSigma()[i][j], 0.0);
      EXPECT_EQ(a->getUpdateDenominatorSigma()[i][j], 0.0);
    }
}

TEST(GaussianUpdate, ComputeSharedIgnoredWithoutSharing) {
  auto rng = quillon_test::seededEngine("GaussianUpdate.ComputeSharedIgnoredWithoutSharing");
  Sequences q(rng);
  auto a = freshDensity(q, 1, 0);
  const std::vector<Point> pts = runCase(Kind::kPlain, q, *a);
  EmissionFunction* all[] = {a.get()};
  // Without sharing, the update has already zeroed the accumulators, so pooling them would divide
  // zero by zero. The call must therefore leave the covariance as it was.
  a->computeShared(all, 1);
  const Vec mean = weightedMean(pts);
  expectGaussian(*a->getParameter(), mean, weightedCovariance(pts, mean), "unshared");
}

}  // namespace
}  // namespace quillon
