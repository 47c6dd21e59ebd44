// The parameters every pass reads, copied into contiguous row-major arrays once per call, with
// the row pointers the message kernels take.
#pragma once

#include <cstddef>
#include <vector>

#include "numeric/nested_types.h"

namespace quillon {

struct flatModel {
  int k = 0;                // states
  int c = 0;                // pairs of child states, k * k
  std::vector<double> pi;   // k
  std::vector<double> seq;  // k x k
  std::vector<double> div;  // k x c
  std::vector<int> perm;    // c
  std::vector<int> pairs;   // k x k: row r lists the pairs in which the receiving child is in r
  std::vector<int> pairCount;
  // With covariates on transitions, seq and div hold one matrix per transition class, stacked,
  // and so do their row pointers: class j's rows start at seqRows[j * k].
  int classes = 1;
  std::vector<const double*> seqRows;
  std::vector<const double*> divRows;
  std::vector<const int*> pairRows;

  const double* const* seqRowsOf(int cls) const {
    return seqRows.data() + static_cast<std::size_t>(cls) * static_cast<std::size_t>(k);
  }
  const double* const* divRowsOf(int cls) const {
    return divRows.data() + static_cast<std::size_t>(cls) * static_cast<std::size_t>(k);
  }

  flatModel() = default;
  flatModel(const flatModel&) = delete;
  flatModel& operator=(const flatModel&) = delete;
  flatModel(flatModel&&) = default;
  flatModel& operator=(flatModel&&) = default;
};

// From the root distribution (row 0 of initProb), the k x k sequential and k x k^2 division
// matrices and the 0-based pair tables. Throws std::out_of_range when a size or a pair index
// does not fit.
flatModel makeFlatModel(const Matrix& initProb, const Matrix& transMatSeq,
                        const Matrix& transMatDiv, const IntVector& pairPermutation,
                        const IntMatrix& pairMarginalIndex);

// Replaces the model's matrices by those of `classes` transition classes, stacked: seq
// classes x k x k, div classes x k x c.
void setClassTransitions(flatModel& model, std::vector<double> seq, std::vector<double> div,
                         int classes);

// The same model with every probability replaced by its base-2 logarithm, for max-sum.
flatModel log2FlatModel(const flatModel& model);
// The same in natural logarithms, the base of the measurement families' log-densities.
flatModel naturalLogFlatModel(const flatModel& model);

}  // namespace quillon
