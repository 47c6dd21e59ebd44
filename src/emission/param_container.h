// Parameters of one state's emission density, for several density families.
//
// Ownership. A kind-1 (multivariate normal) container owns its mean, covariance and inverse
// covariance. The mean and covariance handed to the constructor must come from vectorToArray
// (new[]); the container releases them with deleteArray. The inverse is made by the container
// with allocateNumericMatrix (malloc) and released with free. Every kind also releases the scratch
// buffers it allocates itself (setDataVars(n, lens), initUniqueObsProb); pointers it is merely
// given (start, T, size factors, multinomial probabilities, setDataVars(v)) are never released.
#pragma once

namespace quillon {

class ParamContainerEmissions {
 public:
  // Kind 1, multivariate normal. Takes ownership of mu (D x 1) and sigma (D x D); computes the
  // inverse (into a fresh array) and the determinant of sigma. If the inverse or the determinant
  // throws, mu, sigma and the inverse are released before the exception leaves.
  ParamContainerEmissions(double** mu, double** sigma, double reg, int D, int* start, int updateCov,
                          int sharedCov);
  // Kind 2, Bernoulli.
  ParamContainerEmissions(double p, int D, int* start);
  // Kind 3, dimension only.
  explicit ParamContainerEmissions(int D);
  // Kind 4, Poisson; the last argument is ignored.
  ParamContainerEmissions(double lambda, int D, int* start, int ignored);
  // Kind 5, multinomial.
  ParamContainerEmissions(double* p, int N, int D, int* start);
  // Kind 6, negative binomial.
  ParamContainerEmissions(double mu, double size, double* sizeFactor, double pi, int D, int* start);
  // Kind 7, Poisson-log-normal.
  ParamContainerEmissions(double mu, double sigma, double* sizeFactor, int D, int* start);
  virtual ~ParamContainerEmissions();

  ParamContainerEmissions(const ParamContainerEmissions&) = delete;
  ParamContainerEmissions& operator=(const ParamContainerEmissions&) = delete;

  int getWhichOne() const { return whichOne; }
  int getD() const { return D; }
  int getN() const { return N; }
  int getNsample() const { return nsample; }
  int getUpdateCov() const { return updateCov; }
  int getSharedCov() const { return sharedCov; }
  int* getT() const { return T; }
  int* getStart() const { return start; }
  double** getGammaAux() const { return gammaAux; }
  double** getGaussianMU() const { return gaussianMU; }
  double** getGaussianSIGMA() const { return gaussianSIGMA; }
  double** getGaussianINVSIGMA() const { return gaussianINVSIGMA; }
  double** getUniqueObsProb() const { return uniqueObsProb; }
  int** getUniqueLens() const { return uniqueLens; }
  double getGaussianDET() const { return gaussianDET; }
  double getGaussianREG() const { return gaussianREG; }
  double getLogCovPrior() const { return logCovPrior; }
  double getBernoulliP() const { return bernoulliP; }
  double getPoissonLambda() const { return poissonLambda; }
  double getMuNB() const { return muNB; }
  double getSizeNB() const { return sizeNB; }
  double getPiNB() const { return piNB; }
  double getMuPoiLog() const { return muPoiLog; }
  double getSigmaPoiLog() const { return sigmaPoiLog; }
  double* getMultinomialP() const { return multinomialP; }
  double* getSizeFactorNB() const { return sizeFactorNB; }
  double* getSizeFactorPoiLog() const { return sizeFactorPoiLog; }

  void setLogCovPrior(double x) { logCovPrior = x; }
  void setGaussianDET(double x) { gaussianDET = x; }
  void setBernoulliP(double x) { bernoulliP = x; }
  void setPoissonLambda(double x) { poissonLambda = x; }
  void setMuNB(double x) { muNB = x; }
  void setSizeNB(double x) { sizeNB = x; }
  void setPiNB(double x) { piNB = x; }
  void setMuPoiLog(double x) { muPoiLog = x; }
  void setSigmaPoiLog(double x) { sigmaPoiLog = x; }
  void setBernoulliPelement(double x, int) { bernoulliP = x; }
  void setPoissonLambdaelement(double x, int) { poissonLambda = x; }
  void setMultinomialP(double* p) { multinomialP = p; }
  void setMultinomialPelement(double x, int i) { multinomialP[i] = x; }
  void setGaussianMUelement(double x, int i) { gaussianMU[i][0] = x; }
  void setGaussianMU(double** m);
  void setGaussianSIGMAelement(double x, int i, int j) { gaussianSIGMA[i][j] = x; }
  void setGaussianINVSIGMAelement(double x, int i, int j) { gaussianINVSIGMA[i][j] = x; }
  // Copies s into the covariance and the inverse, inverts the latter, recomputes the determinant.
  void setGaussianSIGMA(double** s);
  // Borrows v (not released by the container); a buffer of setDataVars(n, lens) is released.
  void setDataVars(double** v);
  // n zeroed rows, row s of lens[s] weights, owned by the container. lens is borrowed as T.
  void setDataVars(int n, int* lens);
  void setGammaAux(double x, int s, int k) { gammaAux[s][k] = x; }
  // Per sequence s of data (lens[s] rows), a marker table over the integer values 0..max of the
  // observations: 1.0 where a value occurs, -1.0 elsewhere; NaN and negative values mark nothing.
  // uniqueLens[s][j] is the table length for component j; the table kept in uniqueObsProb[s] is
  // that of the last component. Replaces (and releases) the tables of an earlier call.
  void initUniqueObsProb(double*** data, int n, int* lens);

 private:
  int whichOne = 0;
  int D = 0;
  double** gaussianMU = nullptr;
  double** gaussianSIGMA = nullptr;
  double** gaussianINVSIGMA = nullptr;
  double gaussianDET = 0.0;
  double gaussianREG = 0.0;
  int nsample = 0;
  int* start = nullptr;
  int* T = nullptr;
  double** gammaAux = nullptr;
  double logCovPrior = 0.0;
  int updateCov = 0;
  int sharedCov = 0;
  double bernoulliP = 0.0;
  double poissonLambda = 0.0;
  double* multinomialP = nullptr;
  int N = 0;
  double sizeNB = 0.0;
  double muNB = 0.0;
  double* sizeFactorNB = nullptr;
  double piNB = 0.0;
  double muPoiLog = 0.0;
  double sigmaPoiLog = 0.0;
  double* sizeFactorPoiLog = nullptr;
  double** uniqueObsProb = nullptr;
  int** uniqueLens = nullptr;
  // Whether gammaAux is the container's own buffer (nsample rows), and the number of sequences
  // of the marker tables.
  bool ownsGammaAux = false;
  int uniqueCount = 0;

  void releaseGaussian();
  void releaseGammaAux();
  void releaseUniqueObsProb();
};

// Uninitialised array of n container pointers, from new[] (release with delete[]).
ParamContainerEmissions** allocateParamContainerVector(int n);

}  // namespace quillon
