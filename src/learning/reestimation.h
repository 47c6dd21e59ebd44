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

}  // namespace quillon
