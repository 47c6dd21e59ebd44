// Baum-Welch training over a set of trees, with Gaussian or discrete emissions.
#pragma once

#include <vector>

#include "learning/training_records.h"

namespace quillon {

// The tables, mu and sigma passed in are starting values, taken by value so that a caller can move
// them in; the trained ones come back in the result. The number of states is the row count of
// transMatSeq.
outputC baumWelch(const std::vector<observationSequence>& observations, Matrix initProb,
                  Matrix transMatSeq, Matrix transMatDiv, const Matrix& unused, Matrix mu,
                  Array3 sigma, const std::vector<nodeIndices>& nodeIds,
                  const IntMatrix& pairMarginalIndex, const IntMatrix& pairTable,
                  const IntVector& pairPermutation, const std::vector<parentIndices>& parentIds,
                  int emissionType);

// The returned emission table has a column for each code fixed from the observations before
// training, whatever width the starting table had.
outputD baumWelchDiscrete(const std::vector<observationSequenceDiscrete>& observations,
                          Matrix initProb, Matrix transMatSeq, Matrix transMatDiv, Matrix emission,
                          const std::vector<nodeIndices>& nodeIds,
                          const IntMatrix& pairMarginalIndex, const IntMatrix& pairTable,
                          const IntVector& pairPermutation,
                          const std::vector<parentIndices>& parentIds, int emissionType);

}  // namespace quillon
