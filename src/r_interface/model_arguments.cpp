// Checks and conversion of the model parameters.
#include "r_interface/model_arguments.h"

#include "r_interface/conversions.h"

namespace quillon {

int checkedStateCount(SEXP x, const argumentRef& arg) {
  const int k = checkedCount(x, arg, 1);
  if (k < 2) {
    rejectArgument(arg,
                   "a model needs at least 2 hidden states, got 1 (with one state there is "
                   "nothing to decode or learn about the states)");
  }
  return k;
}

int checkedPairCount(SEXP x, const argumentRef& arg, int k) {
  const int c = checkedCount(x, arg, 1);
  if (k > 46340 || c != k * k) {
    rejectArgument(
        arg, "must equal K * K (one column per pair of child states), got " + std::to_string(c));
  }
  return c;
}

modelParameters checkedModelParameters(const char* entry, const SEXP* args,
                                       const parameterPositions& at, const modelSizes& sizes) {
  const int k = sizes.k;
  const auto arg = [entry](int position, const char* meaning) {
    return argumentRef{entry, position, meaning};
  };
  const argumentRef initProb = arg(at.initProb, "root distribution");
  const argumentRef transMatSeq = arg(at.transMatSeq, "sequential transitions");
  const argumentRef transMatDiv = arg(at.transMatDiv, "division transitions");
  const argumentRef emission = arg(at.emission, "emission table");
  const argumentRef sigma = arg(at.sigma, "covariances");
  const argumentRef mu = arg(at.mu, "means");
  SEXP initProbX = args[at.initProb - 1];
  SEXP transMatSeqX = args[at.transMatSeq - 1];
  SEXP transMatDivX = args[at.transMatDiv - 1];
  SEXP emissionX = args[at.emission - 1];
  SEXP sigmaX = args[at.sigma - 1];
  SEXP muX = args[at.mu - 1];

  // Only row 1 of the root distribution is used; the other rows are carried along unread.
  checkMatrixShape(initProbX, initProb, k, k);
  checkFiniteEntries(initProbX, initProb, k, 0, 0, true);
  checkMatrixShape(transMatSeqX, transMatSeq, k, k);
  checkFiniteEntries(transMatSeqX, transMatSeq, k, 0, k - 1, true);
  checkMatrixShape(transMatDivX, transMatDiv, k, sizes.c);
  checkFiniteEntries(transMatDivX, transMatDiv, k, 0, k - 1, true);
  // The emission table and the covariances are read in both modes but used in one only; the
  // unused one must still have the shape its size argument announces (0 is the usual size).
  checkMatrixShape(emissionX, emission, k, sizes.m);
  if (!sizes.continuous) checkFiniteEntries(emissionX, emission, k, 0, k - 1, true);
  checkArrayShape(sigmaX, sigma, sizes.d, sizes.d, k);
  if (sizes.continuous) {
    checkFiniteEntries(sigmaX, sigma, sizes.d, 0, sizes.d - 1, false);
    checkSymmetricSlices(sigmaX, sigma, sizes.d, k);
    checkMatrixShape(muX, mu, sizes.d, k);
    checkFiniteEntries(muX, mu, sizes.d, 0, sizes.d - 1, false);
  }
  modelParameters p;
  p.pairMarginalIndex = checkedPairMarginalIndex(
      args[at.pairMarginalIndex - 1], arg(at.pairMarginalIndex, "pair-marginal index"), k, sizes.c);
  p.pairPermutation = checkedPairPermutation(
      args[at.pairPermutation - 1], arg(at.pairPermutation, "pair permutation"), k, sizes.c);
  p.initProb = RGETMAT(initProbX, k, k);
  p.transMatSeq = RGETMAT(transMatSeqX, k, k);
  p.transMatDiv = RGETMAT(transMatDivX, k, sizes.c);
  p.emission = RGETMAT(emissionX, k, sizes.m);
  p.sigma = RGETMAT(sigmaX, k, sizes.d, sizes.d);
  if (sizes.continuous) p.mu = RGETMAT(muX, sizes.d, k);
  return p;
}

}  // namespace quillon
