// RWrapperBM: Baum-Welch training over a set of trees.
#include <vector>

#include "learning/baum_welch.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/training_arguments.h"

namespace quillon {

namespace {

// Without a single tree the drivers can score, the M-step has no posteriors to work with (the
// Gaussian driver would return empty covariances), so the call is refused up front.
void requireTrainableTree(const trainingArguments& a) {
  // One usable tree is enough, so the scan stops at the first. With a.t equal to 0 the loop body
  // does not run and the call is refused as well.
  for (int i = 0; i < a.t; ++i) {
    if (isTrainableTree(a, i)) return;
  }
  throw ArgumentError(
      "RWrapperBM: no tree can be used for training: every tree is a single node, has a node "
      "with three or more children, or a root with two children");
}

// The four elements both modes return first; the caller protects list.
template <typename Output>
void setSharedElements(SEXP list, const Output& out) {
  // Names and values are paired by position alone, so slots 0 to 3 here must agree with the first
  // four entries of names in both result functions.
  SET_VECTOR_ELT(list, 0, RPREPAREMAT(out.transMatSeq));
  SET_VECTOR_ELT(list, 1, RPREPAREMAT(out.transMatDiv));
  // The start distribution is stored as a nested table and only its row 0 is returned, as a plain
  // vector; at() throws if there is no row.
  SET_VECTOR_ELT(list, 2, RPREPAREVECT(out.initProb.at(0)));
  SET_VECTOR_ELT(list, 3, RPREPAREVECT(out.loglik));
}

SEXP gaussianResult(const outputC& out) {
  static const char* const names[] = {"transMatSeq", "transMatDiv", "initProb",
                                      "loglik",      "mu",          "sigma"};
  // The count must equal the length of names, and slots 4 and 5 below follow its last two entries.
  SEXP list = protectedNamedList(names, 6);
  setSharedElements(list, out);
  SET_VECTOR_ELT(list, 4, RPREPAREMAT(out.mu));
  SET_VECTOR_ELT(list, 5, RPREPAREMAT(out.sigma));
  // Balances the one protection held since protectedNamedList. It has to follow the last
  // conversion, because an allocation in R may collect an unprotected list.
  Rf_unprotect(1);
  return list;
}

SEXP discreteResult(const outputD& out) {
  static const char* const names[] = {"transMatSeq", "transMatDiv", "initProb", "loglik",
                                      "emission"};
  SEXP list = protectedNamedList(names, 5);
  setSharedElements(list, out);
  SET_VECTOR_ELT(list, 4, RPREPAREMAT(out.emission));
  Rf_unprotect(1);
  return list;
}

SEXP train(const SEXP* args) {
  const trainingArguments a = checkedTrainingArguments("RWrapperBM", args);
  // Needs the parent ids that the checked conversion has just filled in, and runs before either
  // driver starts.
  requireTrainableTree(a);
  const modelParameters& p = a.model;
  if (a.sizes.continuous) {
    const outputC out =
        baumWelch(a.continuous, p.initProb, p.transMatSeq, p.transMatDiv, p.emission, p.mu, p.sigma,
                  a.nodeIds, p.pairMarginalIndex, a.pairTable, p.pairPermutation, a.parentIds, 'c');
    return gaussianResult(out);
  }
  // The table driver receives the caller's own mode letter, while the Gaussian call above passes a
  // fixed 'c'; mu and sigma play no part here.
  const outputD out =
      baumWelchDiscrete(a.discrete, p.initProb, p.transMatSeq, p.transMatDiv, p.emission, a.nodeIds,
                        p.pairMarginalIndex, a.pairTable, p.pairPermutation, a.parentIds, a.mode);
  return discreteResult(out);
}

}  // namespace

}  // namespace quillon

extern "C" SEXP RWrapperBM(SEXP initProb, SEXP transMatSeq, SEXP transMatDiv, SEXP emission,
                           SEXP observations, SEXP nodeIds, SEXP parentIds, SEXP pairMarginalIndex,
                           SEXP pairPermutation, SEXP mode, SEXP pairTable, SEXP k, SEXP c, SEXP t,
                           SEXP d, SEXP m, SEXP sigma, SEXP mu) {
  // All 18 parameters have type SEXP, so the compiler cannot notice two of them swapped; the order
  // must stay that of the declaration, with sigma before mu.
  return quillon::entryCallWith(quillon::train, initProb, transMatSeq, transMatDiv, emission,
                                observations, nodeIds, parentIds, pairMarginalIndex,
                                pairPermutation, mode, pairTable, k, c, t, d, m, sigma, mu);
}
