/*
 * Evaluates a multivariate normal density and re-estimates its mean and covariance from weighted
 * data. A pass first adds each sequence's weighted sums to the mean accumulators and leaves the
 * entry weights in the container's gammaAux. The update step then stores the new mean and, if the
 * covariance is to be re-estimated, forms cross-products around that mean with the saved weights,
 * so the order matters. With a shared covariance the cross-product sums stay in place for pooling
 * across densities and have to be reset before the next pass.
 */
#include "emission/multivariate_gaussian.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "numeric/numeric_error.h"

namespace quillon {

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kLargestDensity = 1e20;

// Reads n bit by bit, squaring base at each step and multiplying it in where the bit is set. For n
// = 5 the result starts at base, skips base^2 and takes base^4, giving base^5; n = 0 gives 1.0.
double powerBySquaring(double base, unsigned n) {
  double result = n % 2 ? base : 1.0;
  while (n >>= 1) {
    base *= base;
    if (n % 2) result *= base;
  }
  return result;
}

// For every component i: numerator[i] and denominator[i] grow by (1 / w) times the sums of
// term(k, start[i]) = {numerator term, denominator term} over the unmasked entries k < len.
template <typename Term>
void accumulateMean(const ParamContainerEmissions& p, double* numerator, double* denominator,
                    int len, const int* mask, double w, Term term) {
  for (int i = 0; i < p.getD(); ++i) {
    double num = 0.0;
    double den = 0.0;
    for (int k = 0; k < len; ++k) {
      if (mask[k] != 0) continue;
      const std::pair<double, double> t = term(k, p.getStart()[i]);
      num += t.first;
      den += t.second;
    }
    // The factor 1 / w scales numerator and denominator alike, so it cancels for a single sequence
    // and otherwise sets the sequences' relative influence. w must not be zero.
    numerator[i] += (1.0 / w) * num;
    denominator[i] += (1.0 / w) * den;
  }
}

// For sequence seq (all sequences of the container when seq is -1) and every component pair
// j <= k: numerator[j][k] and denominator[j][k] grow by (1 / weight[s]) times the sums of
// term(s, l, j, k) = {numerator term, denominator term} over the unmasked entries l < T[s];
// the sums are mirrored into [k][j].
template <typename Term>
void accumulateCovariance(const ParamContainerEmissions& p, double** numerator,
                          double** denominator, double* weight, int** mask, int seq, Term term) {
  // The lengths come from the container's T, so setDataVars(n, lens) must have run even when one
  // sequence is picked; -1 also relies on its sample count.
  const int first = seq == -1 ? 0 : seq;
  const int last = seq == -1 ? p.getNsample() : seq + 1;
  for (int s = first; s < last; ++s) {
    for (int j = 0; j < p.getD(); ++j) {
      // Summing j <= k alone saves almost half of the passes over the data, but needs a term that
      // is symmetric in j and k.
      for (int k = j; k < p.getD(); ++k) {
        double num = 0.0;
        double den = 0.0;
        for (int l = 0; l < p.getT()[s]; ++l) {
          if (mask[s][l] != 0) continue;
          const std::pair<double, double> t = term(s, l, j, k);
          num += t.first;
          den += t.second;
        }
        numerator[j][k] += (1.0 / weight[s]) * num;
        denominator[j][k] += (1.0 / weight[s]) * den;
        // Assigned, not added: on the diagonal both cells are the same, and a second addition
        // would double the variance sum.
        numerator[k][j] = numerator[j][k];
        denominator[k][j] = denominator[j][k];
      }
    }
  }
}

// Sets covariance, inverse and determinant of p from a D x D matrix stored row after row.
void setCovariance(ParamContainerEmissions& p, std::vector<double>& flat) {
  const int D = p.getD();
  std::vector<double*> rows(D);
  for (int i = 0; i < D; ++i) rows[i] = flat.data() + i * D;
  p.setGaussianSIGMA(rows.data());
}

}  // namespace

MultivariateGaussian::MultivariateGaussian(ParamContainerEmissions* p) : EmissionFunction(p) {
  try {
    const int D = p != nullptr ? p->getD() : 0;
    numeratorSigmaStore.assign(D * D, 0.0);
    denominatorSigmaStore.assign(D * D, 0.0);
    updateNumeratorSigma.resize(D);
    updateDenominatorSigma.resize(D);
    for (int i = 0; i < D; ++i) {
      // These pointers stay valid because the stores are refilled in place and not resized after
      // construction.
      updateNumeratorSigma[i] = numeratorSigmaStore.data() + i * D;
      updateDenominatorSigma[i] = denominatorSigmaStore.data() + i * D;
    }
    updateNumeratorMu.assign(D, 0.0);
    updateDenominatorMu.assign(D, 0.0);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so p has to be released
    // here.
    delete p;
    throw;
  }
}

MultivariateGaussian::~MultivariateGaussian() {
  delete parameter;
}

double gaussianDenominator(double det, int d) {
  return std::sqrt(det) * powerBySquaring(kSqrtTwoPi, static_cast<unsigned>(d));
}

double gaussianDensityAt(const double* x, int d, const int* start, double* const* mu,
                         double* const* inv, double denominator) {
  // A NaN component and every component after it are left out of the quadratic form.
  int used = 0;
  while (used < d && !std::isnan(x[start[used]])) ++used;
  double q = 0.0;
  for (int i = 0; i < used; ++i) {
    for (int j = 0; j < used; ++j) {
      q += inv[i][j] * (x[start[i]] - mu[i][0]) * (x[start[j]] - mu[j][0]);
    }
  }
  const double value = std::exp(-0.5 * q) / denominator;
  // A tiny determinant can lead here: with d = 1, det = 1e-42 and x at the mean, the denominator
  // is about 2.5e-21 and the density about 4e20.
  if (value > kLargestDensity) numericError("Ill-conditioned covariance matrix!\n");
  return value;
}

double MultivariateGaussian::calcEmissionProbability(double* x, int flag, int) {
  // A non-zero flag gives 1.0, the neutral factor in a product, without reading x.
  if (flag != 0) return 1.0;
  const int D = parameter->getD();
  return gaussianDensityAt(x, D, parameter->getStart(), parameter->getGaussianMU(),
                           parameter->getGaussianINVSIGMA(),
                           gaussianDenominator(parameter->getGaussianDET(), D));
}

void MultivariateGaussian::updateAuxiliaries(double*** data, double** gamma, double* weight,
                                             int* lens, int s, int col, int** mask) {
  accumulateMean(
      *parameter, updateNumeratorMu.data(), updateDenominatorMu.data(), lens[s], mask[s], weight[s],
      [&](int k, int c) { return std::make_pair(data[s][k][c] * gamma[k][col], gamma[k][col]); });
  // Weights of masked entries are saved too; accumulateCovariance applies the mask again when it
  // reads them.
  for (int k = 0; k < lens[s]; ++k) parameter->setGammaAux(gamma[k][col], s, k);
}

void MultivariateGaussian::updateAuxiliariesCoupled(double*** data, double** gamma, double* weight,
                                                    int* lens, int s, int col, int col2,
                                                    int** mask) {
  accumulateMean(*parameter, updateNumeratorMu.data(), updateDenominatorMu.data(), lens[s], mask[s],
                 weight[s], [&](int k, int c) {
                   const double g = gamma[k][col] + gamma[k][col2];
                   return std::make_pair(data[s][k][c] * g, g);
                 });
  for (int k = 0; k < lens[s]; ++k) parameter->setGammaAux(gamma[k][col] + gamma[k][col2], s, k);
}

void MultivariateGaussian::updateAuxiliariesCoupledRevop(double*** data, double** gamma,
                                                         double* weight, int* lens, int s, int col,
                                                         int col2, int* revFlag, int* revMap,
                                                         int** mask) {
  accumulateMean(*parameter, updateNumeratorMu.data(), updateDenominatorMu.data(), lens[s], mask[s],
                 weight[s], [&](int k, int c) {
                   const double b = gamma[k][col];
                   const double e = gamma[k][col2];
                   const double* x = data[s][k];
                   // With revFlag 1, col weighs the observation as it stands and col2 the mirrored
                   // one; otherwise the roles swap. For x[c] = 2, x[revMap[c]] = 6, b = 0.75 and e
                   // = 0.25 the numerator is 3 with the flag and 5 without.
                   const double num = revFlag[col2] == 1 ? x[c] * b + x[revMap[c]] * e
                                                         : x[revMap[c]] * b + x[c] * e;
                   return std::make_pair(num, b + e);
                 });
  // Unlike the coupled variant this saves col's weight alone, because updateCoupledRevop ties it
  // to one orientation and takes the weight of the other separately as gamma2.
  for (int k = 0; k < lens[s]; ++k) parameter->setGammaAux(gamma[k][col], s, k);
}

bool MultivariateGaussian::updateMean() {
  for (int i = 0; i < parameter->getD(); ++i) {
    // Each component needs some unmasked weight gathered since the last call: the sums restart at
    // zero below, and 0 / 0 would store NaN as the mean.
    parameter->setGaussianMUelement(updateNumeratorMu[i] / updateDenominatorMu[i], i);
    updateNumeratorMu[i] = 0.0;
    updateDenominatorMu[i] = 0.0;
  }
  return parameter->getUpdateCov() != 0;
}

void MultivariateGaussian::storeAccumulatedCovariance() {
  const int D = parameter->getD();
  std::vector<double> sigma(D * D);
  for (int i = 0; i < D * D; ++i) sigma[i] = numeratorSigmaStore[i] / denominatorSigmaStore[i];
  // The quotients are already in sigma, so clearing the sums does not affect the covariance stored
  // next.
  if (parameter->getSharedCov() == 0) resetShared();
  setCovariance(*parameter, sigma);
}

void MultivariateGaussian::update(double*** data, double* weight, int** mask, int seq) {
  if (!updateMean()) return;
  const int* start = parameter->getStart();
  double** mu = parameter->getGaussianMU();
  double** g = parameter->getGammaAux();
  accumulateCovariance(*parameter, updateNumeratorSigma.data(), updateDenominatorSigma.data(),
                       weight, mask, seq, [&](int s, int l, int j, int k) {
                         const double* x = data[s][l];
                         // Dividing the two sums gives the weighted covariance: deviations 3 and
                         // -1 with weights 1 and 3 yield (9 + 3) / 4 = 3.
                         return std::make_pair(
                             g[s][l] * (x[start[j]] - mu[j][0]) * (x[start[k]] - mu[k][0]),
                             g[s][l]);
                       });
  storeAccumulatedCovariance();
}

void MultivariateGaussian::updateCoupledRevop(double*** data, double* weight, int state,
                                              int* revFlag, int* revMap, double** gamma2,
                                              int** mask, int seq) {
  if (!updateMean()) return;
  const int* start = parameter->getStart();
  double** mu = parameter->getGaussianMU();
  double** g = parameter->getGammaAux();
  // state must select the same flag value that col2 had in updateAuxiliariesCoupledRevop, or mean
  // and covariance would be built from opposite orientations.
  const bool direct = revFlag[state] == 1;
  accumulateCovariance(*parameter, updateNumeratorSigma.data(), updateDenominatorSigma.data(),
                       weight, mask, seq, [&](int s, int l, int j, int k) {
                         const double* x = data[s][l];
                         const int cj = start[j];
                         const int ck = start[k];
                         // The entry's own weight goes with the observation as it stands when
                         // direct, with the mirrored observation otherwise; gamma2 takes the other
                         // one.
                         const int ownJ = direct ? cj : revMap[cj];
                         const int ownK = direct ? ck : revMap[ck];
                         // If start[j] = 0 and revMap[0] = 2, own reads column 0 and other column
                         // 2 when direct, and the reverse otherwise. Both deviations use the same
                         // mean, which already combines the two orientations.
                         const int otherJ = direct ? revMap[cj] : cj;
                         const int otherK = direct ? revMap[ck] : ck;
                         const double num =
                             (x[ownJ] - mu[j][0]) * g[s][l] * (x[ownK] - mu[k][0]) +
                             (x[otherJ] - mu[j][0]) * gamma2[s][l] * (x[otherK] - mu[k][0]);
                         return std::make_pair(num, g[s][l] + gamma2[s][l]);
                       });
  storeAccumulatedCovariance();
}

// Pools the sums instead of averaging finished covariances, so a density with more weight counts
// for more: 2 / 1 and 12 / 3 pool to 14 / 4 = 3.5, not 3. The densities in the list must have run
// their update first. The accumulators are left untouched, so each density can pool the same list
// and reach the same matrix.
void MultivariateGaussian::computeShared(EmissionFunction** all, int count) {
  if (parameter->getSharedCov() != 1) return;
  const int D = parameter->getD();
  std::vector<double> numerator(D * D, 0.0);
  std::vector<double> denominator(D * D, 0.0);
  for (int n = 0; n < count; ++n) {
    const auto* other = dynamic_cast<const MultivariateGaussian*>(all[n]);
    if (other == nullptr || other->numeratorSigmaStore.size() != numerator.size()) continue;
    for (int i = 0; i < D * D; ++i) {
      numerator[i] += other->numeratorSigmaStore[i];
      denominator[i] += other->denominatorSigmaStore[i];
    }
  }
  for (int i = 0; i < D * D; ++i) numerator[i] /= denominator[i];
  setCovariance(*parameter, numerator);
}

// Needed after pooling, since accumulateCovariance adds to whatever the stores hold.
void MultivariateGaussian::resetShared() {
  std::fill(numeratorSigmaStore.begin(), numeratorSigmaStore.end(), 0.0);
  std::fill(denominatorSigmaStore.begin(), denominatorSigmaStore.end(), 0.0);
}

}  // namespace quillon
