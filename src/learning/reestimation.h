// The M-step: new parameters from the posteriors of all trees whose skip flag is 0.
#pragma once

#include <vector>

#include "learning/training_records.h"

namespace quillon {

RealVector calculatePI(int k, const std::vector<ypsilon>& posteriors, const IntVector& skip);
Matrix calculateTransProbSeq(int k, const IntVector& skip, const std::vector<eijSeq>& eij);
Matrix calculateTransProbDiv(int k, int c, const IntVector& skip, const std::vector<eijDiv>& eij);
Matrix calculateMu(const std::vector<observationSequence>& obs, int k, const IntVector& skip,
                   const std::vector<ypsilon>& posteriors, int d);
Array3 calculateSigma(const std::vector<observationSequence>& obs, int k,
                      const std::vector<ypsilon>& posteriors, const IntVector& skip,
                      const Matrix& mu, double unused, int d, const Array3& previous);
Matrix calculateBJ(const std::vector<observationSequenceDiscrete>& obs, int k,
                   const std::vector<ypsilon>& posteriors, const IntVector& skip,
                   const IntVector& codes);
IntVector findNumberOfDiscreteStates(const std::vector<observationSequenceDiscrete>& obs);

// What one tree contributes to the Gaussian M-step, for every state s (posterior g_s at node r):
struct gaussianTreeSums {
  std::vector<double> weighted;  // k x d: sum_r g_s(r) x_c(r)
  std::vector<double> weight;    // k: sum_r g_s(r)
  std::vector<double> scatter;   // k x d x d: sum_r (g_s(r) x_i(r)) x_j(r)
};

// posteriors is n x k (row r = node r + 1); obs has d rows of n values.
void sumGaussianTree(const Matrix& obs, const double* posteriors, int k, int d,
                     gaussianTreeSums& out);
// Means and (offset, damped) covariances from the sums of the trees whose include flag is set,
// added up in tree order; noTrees as for a call without any observation records.
Matrix meanFromSums(const std::vector<gaussianTreeSums>& sums, const IntVector& include, int k,
                    int d, bool noTrees);
Array3 sigmaFromSums(const std::vector<gaussianTreeSums>& sums, const IntVector& include, int k,
                     int d, bool noTrees, const Matrix& mu, const Array3& previous);

// calculateBJ over flat posteriors: posteriors[tree] is n x k for the tree's n symbols.
Matrix emissionTableFrom(const std::vector<observationSequenceDiscrete>& obs, int k,
                         const std::vector<const double*>& posteriors, const IntVector& skip,
                         const IntVector& codes);

}  // namespace quillon
