// Multivariate normal emission density; owns its parameter container.
#pragma once

#include "emission/emission_function.h"

namespace quillon {

class MultivariateGaussian : public EmissionFunction {
 public:
  explicit MultivariateGaussian(ParamContainerEmissions* p);
  ~MultivariateGaussian() override;

  // exp(-q / 2) / (sqrt(det) * sqrt(2 pi)^D); components from the first NaN on are left out of q.
  // Throws NumericError("Ill-conditioned covariance matrix!\n") for a value above 1e20.
  double calcEmissionProbability(double* x, int flag, int unused) override;
  void updateAuxiliariesCoupled(double*** data, double** gamma, double* weight, int* lens, int s,
                                int col, int col2, int** mask) override;
  void updateAuxiliaries(double*** data, double** gamma, double* weight, int* lens, int s,
                         int col, int** mask) override;
  void update(double*** data, double* weight, int** mask, int seq) override;
  void updateCoupledRevop(double*** data, double* weight, int state, int* revFlag, int* revMap,
                          double** gamma2, int** mask, int seq) override;
  void updateAuxiliariesCoupledRevop(double*** data, double** gamma, double* weight, int* lens,
                                     int s, int col, int col2, int* revFlag, int* revMap,
                                     int** mask) override;
  void computeShared(EmissionFunction** all, int count) override;
  void resetShared() override;
  virtual double** getUpdateNumeratorSigma() { return updateNumeratorSigma; }
  virtual double** getUpdateDenominatorSigma() { return updateDenominatorSigma; }

 private:
  double** updateNumeratorSigma;
  double** updateDenominatorSigma;
  double* updateNumeratorMu;
  double* updateDenominatorMu;
};

}  // namespace quillon
