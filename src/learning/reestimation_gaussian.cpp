// Re-estimation of the Gaussian means and covariances from the node posteriors. Each tree
// contributes its own sums (formed in node order), which are then added up in tree order.
#include <cstddef>
#include <stdexcept>

#include "learning/reestimation.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// Offset added to every covariance element, and the weight the new estimate gets against the
// previous covariance; both keep the covariances well away from singular between iterations.
constexpr double kCovarianceOffset = 0.08;
constexpr double kNewCovarianceWeight = 0.8;
constexpr double kPreviousCovarianceWeight = 0.2;

bool contributes(const std::vector<observationSequence>& obs, const IntVector& skip,
                 std::size_t tree) {
  return !obs[tree].obs.empty() && skip.at(tree) == 0;
}

// The sums of one tree; g(r, s) is the posterior of state s at node r + 1.
template <typename Posterior>
void sumTree(const Matrix& x, std::size_t n, int k, int d, Posterior g, gaussianTreeSums& out) {
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t dd = static_cast<std::size_t>(d);
  out.weighted.assign(kk * dd, 0.0);
  out.weight.assign(kk, 0.0);
  out.scatter.assign(kk * dd * dd, 0.0);
  for (std::size_t s = 0; s < kk; ++s) {
    for (std::size_t c = 0; c < dd; ++c) {
      double sum = 0.0;
      for (std::size_t r = 0; r < n; ++r) sum += g(r, s) * x[c][r];
      out.weighted[s * dd + c] = sum;
    }
    double weight = 0.0;
    for (std::size_t r = 0; r < n; ++r) weight += g(r, s);
    out.weight[s] = weight;
    for (std::size_t i = 0; i < dd; ++i) {
      for (std::size_t j = 0; j < dd; ++j) {
        double sum = 0.0;
        for (std::size_t r = 0; r < n; ++r) sum += (g(r, s) * x[i][r]) * x[j][r];
        out.scatter[(s * dd + i) * dd + j] = sum;
      }
    }
  }
}

// The sums of every contributing tree of the nested posterior records.
std::vector<gaussianTreeSums> sumsOfRecords(const std::vector<observationSequence>& obs, int k,
                                            const IntVector& skip,
                                            const std::vector<ypsilon>& posteriors, int d) {
  std::vector<gaussianTreeSums> sums(obs.size());
  for (std::size_t tree = 0; tree < obs.size(); ++tree) {
    if (!contributes(obs, skip, tree)) continue;
    const Matrix& x = obs[tree].obs;
    const Matrix& post = posteriors.at(tree).prob;
    const std::size_t n = x.at(0).size();
    for (std::size_t c = 0; c < static_cast<std::size_t>(d); ++c) {
      if (x.at(c).size() < n) throw std::out_of_range("observation rows of unequal length");
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (post.at(r).size() < static_cast<std::size_t>(k)) {
        throw std::out_of_range("posterior row shorter than the number of states");
      }
    }
    sumTree(
        x, n, k, d, [&post](std::size_t r, std::size_t s) { return post[r][s]; }, sums[tree]);
  }
  return sums;
}

// The total posterior weight of a state over the contributing trees; 1 when it is 0.
double stateWeight(const std::vector<gaussianTreeSums>& sums, const IntVector& include,
                   bool noTrees, std::size_t state) {
  double den = noTrees ? 1.0 : 0.0;
  for (std::size_t tree = 0; tree < sums.size(); ++tree) {
    if (include[tree] != 0) den += sums[tree].weight[state];
  }
  return den == 0.0 ? 1.0 : den;
}

}  // namespace

void sumGaussianTree(const Matrix& obs, const double* posteriors, int k, int d,
                     gaussianTreeSums& out) {
  const std::size_t kk = static_cast<std::size_t>(k);
  sumTree(
      obs, obs.at(0).size(), k, d,
      [posteriors, kk](std::size_t r, std::size_t s) { return posteriors[r * kk + s]; }, out);
}

Matrix meanFromSums(const std::vector<gaussianTreeSums>& sums, const IntVector& include, int k,
                    int d, bool noTrees) {
  const std::size_t dd = static_cast<std::size_t>(d);
  Matrix mu = zeros(d, k);
  for (int state = 0; state < k; ++state) {
    const std::size_t s = static_cast<std::size_t>(state);
    RealVector num = zeros(d);
    for (std::size_t tree = 0; tree < sums.size(); ++tree) {
      if (include[tree] == 0) continue;
      for (std::size_t c = 0; c < dd; ++c) num[c] = num[c] + sums[tree].weighted[s * dd + c];
    }
    mu = replaceColumn(mu, divEl(num, stateWeight(sums, include, noTrees, s)), state);
  }
  return mu;
}

Array3 sigmaFromSums(const std::vector<gaussianTreeSums>& sums, const IntVector& include, int k,
                     int d, bool noTrees, const Matrix& mu, const Array3& previous) {
  const std::size_t dd = static_cast<std::size_t>(d);
  Array3 sigma(k < 0 ? 0 : static_cast<std::size_t>(k));
  for (int state = 0; state < k; ++state) {
    const std::size_t st = static_cast<std::size_t>(state);
    const RealVector m = getColumn(mu, state);
    Matrix s;
    bool first = true;
    for (std::size_t tree = 0; tree < sums.size(); ++tree) {
      if (include[tree] == 0) continue;
      Matrix u(dd, RealVector(dd));
      for (std::size_t i = 0; i < dd; ++i) {
        for (std::size_t j = 0; j < dd; ++j) u[i][j] = sums[tree].scatter[(st * dd + i) * dd + j];
      }
      s = first ? u : addEl(s, u);
      first = false;
    }
    sigma[st] = subEl(divEl(s, stateWeight(sums, include, noTrees, st)),
                      matrixMultiplication(transpose(m), Matrix{m}));
  }
  sigma = addEl(sigma, kCovarianceOffset);
  return addEl(multEl(sigma, kNewCovarianceWeight), multEl(previous, kPreviousCovarianceWeight));
}

Matrix calculateMu(const std::vector<observationSequence>& obs, int k, const IntVector& skip,
                   const std::vector<ypsilon>& posteriors, int d) {
  IntVector include(obs.size(), 0);
  for (std::size_t tree = 0; tree < obs.size(); ++tree)
    include[tree] = contributes(obs, skip, tree);
  return meanFromSums(sumsOfRecords(obs, k, skip, posteriors, d), include, k, d, obs.empty());
}

Array3 calculateSigma(const std::vector<observationSequence>& obs, int k,
                      const std::vector<ypsilon>& posteriors, const IntVector& skip,
                      const Matrix& mu, double /*unused*/, int d, const Array3& previous) {
  IntVector include(obs.size(), 0);
  for (std::size_t tree = 0; tree < obs.size(); ++tree)
    include[tree] = contributes(obs, skip, tree);
  return sigmaFromSums(sumsOfRecords(obs, k, skip, posteriors, d), include, k, d, obs.empty(), mu,
                       previous);
}

}  // namespace quillon
