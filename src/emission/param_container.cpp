/*
 * Holds the parameters of one emission density and manages the memory behind them. Each
 * constructor fills the fields of one density kind and leaves the rest at their defaults, so the
 * release steps can test for null and serve every kind. The inverse and determinant are derived
 * anew whenever the whole covariance is set, while the buffers for weights and marker tables are
 * released and rebuilt on request.
 */
#include "emission/param_container.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "numeric/linear_algebra.h"
#include "numeric/raw_arrays.h"

namespace quillon {

namespace {

// Largest value of column c over the n rows, starting from 0.0; NaN never wins the comparison.
double largestValue(double** rows, int n, int c) {
  double m = 0.0;
  for (int k = 0; k < n; ++k) {
    if (rows[k][c] > m) m = rows[k][c];
  }
  return m;
}

}  // namespace

ParamContainerEmissions::ParamContainerEmissions(double** mu, double** sigma, double reg, int D,
                                                 int* start, int updateCov, int sharedCov)
    : whichOne(1),
      D(D),
      gaussianMU(mu),
      gaussianSIGMA(sigma),
      gaussianREG(reg),
      start(start),
      updateCov(updateCov),
      sharedCov(sharedCov) {
  // The destructor does not run for a constructor that throws, and mu and sigma already belong
  // to this object, so everything owned is released here before the exception leaves.
  try {
    gaussianINVSIGMA = allocateNumericMatrix(D, D);
    // With D = 0 there are no rows to fill, so a null result is accepted.
    if (D > 0 && gaussianINVSIGMA == nullptr) throw std::bad_alloc();
    for (int i = 0; i < D; ++i) {
      // inverse works in place, so it gets a copy and sigma keeps its values for the determinant.
      for (int j = 0; j < D; ++j) gaussianINVSIGMA[i][j] = sigma[i][j];
    }
    inverse(gaussianINVSIGMA, D);
    gaussianDET = matrixDet(sigma, D);
  } catch (...) {
    releaseGaussian();
    throw;
  }
}

ParamContainerEmissions::ParamContainerEmissions(double p, int D, int* start)
    : whichOne(2), D(D), start(start), bernoulliP(p) {}

ParamContainerEmissions::ParamContainerEmissions(int D) : whichOne(3), D(D) {}

ParamContainerEmissions::ParamContainerEmissions(double lambda, int D, int* start, int)
    : whichOne(4), D(D), start(start), poissonLambda(lambda) {}

ParamContainerEmissions::ParamContainerEmissions(double* p, int N, int D, int* start)
    : whichOne(5), D(D), start(start), multinomialP(p), N(N) {}

ParamContainerEmissions::ParamContainerEmissions(double mu, double size, double* sizeFactor,
                                                 double pi, int D, int* start)
    : whichOne(6), D(D), start(start), sizeNB(size), muNB(mu), sizeFactorNB(sizeFactor), piNB(pi) {}

ParamContainerEmissions::ParamContainerEmissions(double mu, double sigma, double* sizeFactor, int D,
                                                 int* start)
    : whichOne(7),
      D(D),
      start(start),
      muPoiLog(mu),
      sigmaPoiLog(sigma),
      sizeFactorPoiLog(sizeFactor) {}

ParamContainerEmissions::~ParamContainerEmissions() {
  releaseGaussian();
  releaseGammaAux();
  releaseUniqueObsProb();
}

void ParamContainerEmissions::releaseGaussian() {
  if (gaussianMU != nullptr) deleteArray(gaussianMU, D);
  if (gaussianSIGMA != nullptr) deleteArray(gaussianSIGMA, D);
  if (gaussianINVSIGMA != nullptr) {
    // These rows come from malloc, unlike the mean and covariance, and must go back through free;
    // delete[] on them would be undefined behaviour.
    for (int i = 0; i < D; ++i) std::free(gaussianINVSIGMA[i]);
    std::free(gaussianINVSIGMA);
  }
  gaussianMU = gaussianSIGMA = gaussianINVSIGMA = nullptr;
}

void ParamContainerEmissions::releaseGammaAux() {
  if (ownsGammaAux) {
    // nsample must still be the count the buffer was made with, which is why setDataVars releases
    // before it stores a new n.
    for (int s = 0; s < nsample; ++s) delete[] gammaAux[s];
    delete[] gammaAux;
  }
  gammaAux = nullptr;
  ownsGammaAux = false;
}

void ParamContainerEmissions::releaseUniqueObsProb() {
  for (int s = 0; s < uniqueCount; ++s) {
    delete[] uniqueObsProb[s];
    // initUniqueObsProb sets the count before it allocates uniqueLens, so if that allocation
    // throws, the count can be positive while this pointer is null.
    if (uniqueLens != nullptr) delete[] uniqueLens[s];
  }
  delete[] uniqueObsProb;
  delete[] uniqueLens;
  uniqueObsProb = nullptr;
  uniqueLens = nullptr;
  uniqueCount = 0;
}

void ParamContainerEmissions::setGaussianMU(double** m) {
  for (int i = 0; i < D; ++i) gaussianMU[i][0] = m[i][0];
}

void ParamContainerEmissions::setGaussianSIGMA(double** s) {
  for (int i = 0; i < D; ++i) {
    for (int j = 0; j < D; ++j) {
      gaussianSIGMA[i][j] = s[i][j];
      gaussianINVSIGMA[i][j] = s[i][j];
    }
  }
  inverse(gaussianINVSIGMA, D);
  // Taken from the stored copy, which equals s, so that s may alias the inverse.
  gaussianDET = matrixDet(gaussianSIGMA, D);
}

void ParamContainerEmissions::setDataVars(double** v) {
  // Handing back the current buffer must change nothing: releasing it first would leave gammaAux
  // pointing at freed rows.
  if (v == gammaAux) return;
  releaseGammaAux();
  gammaAux = v;
}

void ParamContainerEmissions::setDataVars(int n, int* lens) {
  releaseGammaAux();
  nsample = n;
  T = lens;
  // The slots start as null and ownership is recorded before the rows exist, so releaseGammaAux
  // can free a partly built buffer if a row allocation throws.
  gammaAux = new double*[n]();
  ownsGammaAux = true;
  for (int s = 0; s < n; ++s) gammaAux[s] = new double[lens[s]]();
}

void ParamContainerEmissions::initUniqueObsProb(double*** data, int n, int* lens) {
  releaseUniqueObsProb();
  uniqueObsProb = new double*[n]();
  uniqueCount = n;
  uniqueLens = new int*[n]();
  for (int s = 0; s < n; ++s) {
    uniqueLens[s] = new int[D];
    for (int j = 0; j < D; ++j) {
      // The length is the truncated maximum plus one: a column 0, 3, 1 needs 4 slots, and an empty
      // sequence gets 1.
      const double size = largestValue(data[s], lens[s], start[j]) + 1.0;
      // Tested before the cast, because converting a double beyond the int range is undefined;
      // infinity fails this comparison too.
      if (!(size < INT_MAX)) throw std::bad_alloc();
      uniqueLens[s][j] = static_cast<int>(size);
    }
    // One table slot per sequence: it holds the table of the last component.
    if (D == 0) continue;
    const int c = start[D - 1];
    const int len = uniqueLens[s][D - 1];
    double* table = new double[len];
    for (int v = 0; v < len; ++v) table[v] = -1.0;
    for (int k = 0; k < lens[s]; ++k) {
      const double value = data[s][k][c];
      // Fractions are cut off, and the index stays below the length because the largest value was
      // truncated the same way. The column 0, 3, 1 gives the table 1, 1, -1, 1.
      if (value >= 0.0) table[static_cast<int>(value)] = 1.0;
    }
    uniqueObsProb[s] = table;
  }
}

ParamContainerEmissions** allocateParamContainerVector(int n) {
  return new ParamContainerEmissions*[n];
}

}  // namespace quillon
