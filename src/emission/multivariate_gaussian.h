// Multivariate normal emission density; owns its parameter container.
#pragma once

#include <vector>

#include "emission/emission_function.h"

namespace quillon {

// The normal density formula, shared by the density class and the batch evaluation of an emission
// matrix: exp(-q / 2) / denominator, q the quadratic form of x - mu under inv over the components
// before the first NaN; denominator = gaussianDenominator(det, d) = sqrt(det) * sqrt(2 pi)^d.
// Throws NumericError("Ill-conditioned covariance matrix!\n") for a value above 1e20.
double gaussianDenominator(double det, int d);
double gaussianDensityAt(const double* x, int d, const int* start, double* const* mu,
                         double* const* inv, double denominator);

class MultivariateGaussian : public EmissionFunction {
 public:
  // Takes ownership of p (also when the constructor throws) and zeroes the accumulators.
  explicit MultivariateGaussian(ParamContainerEmissions* p);
  ~MultivariateGaussian() override;

  // exp(-q / 2) / (sqrt(det) * sqrt(2 pi)^D); components from the first NaN on are left out of q.
  // Throws NumericError("Ill-conditioned covariance matrix!\n") for a value above 1e20.
  double calcEmissionProbability(double* x, int flag, int unused) override;

  // Accumulators of the mean: each adds (1 / weight[s]) times the weighted sums over the
  // unmasked entries of sequence s and records the entry weights in the container's gammaAux.
  void updateAuxiliariesCoupled(double*** data, double** gamma, double* weight, int* lens, int s,
                                int col, int col2, int** mask) override;
  void updateAuxiliaries(double*** data, double** gamma, double* weight, int* lens, int s, int col,
                         int** mask) override;
  void updateAuxiliariesCoupledRevop(double*** data, double** gamma, double* weight, int* lens,
                                     int s, int col, int col2, int* revFlag, int* revMap,
                                     int** mask) override;

  // New mean from the accumulators; with updateCov, a new covariance (inverse, determinant) from
  // the gammaAux-weighted cross-products of sequence seq, or of all sequences when seq is -1.
  // The covariance accumulators sum over all considered sequences and are kept for
  // computeShared when the covariance is shared.
  void update(double*** data, double* weight, int** mask, int seq) override;
  // As update, each entry also weighted by gamma2 on the observation mirrored through revMap.
  void updateCoupledRevop(double*** data, double* weight, int state, int* revFlag, int* revMap,
                          double** gamma2, int** mask, int seq) override;
  // With a shared covariance: the covariance pooled over the accumulators of the Gaussian
  // densities of dimension D among all (other entries are skipped).
  void computeShared(EmissionFunction** all, int count) override;
  void resetShared() override;
  virtual double** getUpdateNumeratorSigma() { return updateNumeratorSigma.data(); }
  virtual double** getUpdateDenominatorSigma() { return updateDenominatorSigma.data(); }

 private:
  // D x D accumulators: contiguous storage and the row pointers handed out.
  std::vector<double> numeratorSigmaStore;
  std::vector<double> denominatorSigmaStore;
  std::vector<double*> updateNumeratorSigma;
  std::vector<double*> updateDenominatorSigma;
  std::vector<double> updateNumeratorMu;
  std::vector<double> updateDenominatorMu;

  // Stores the accumulated mean; returns whether the covariance is to be re-estimated too.
  bool updateMean();
  // Covariance = numerator / denominator of the accumulators, which are then reset unless shared.
  void storeAccumulatedCovariance();
};

}  // namespace quillon
