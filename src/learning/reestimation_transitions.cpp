// Re-estimation of the root distribution and the sequential and division transition matrices.
#include <cstddef>

#include "learning/reestimation.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

bool included(const IntVector& skip, std::size_t tree) {
  return skip[tree] == 0;
}

// Adds, for every (i, j), the sum of entry[i][j] over one tree's matrices to acc; the tree's
// subtotal is formed first, in matrix order, then added. Empty matrices are passed over when
// passEmpty is set (the sequential posteriors hold them for leaves and dividing nodes).
void addTreeSum(Matrix& acc, const Array3& matrices, bool passEmpty) {
  Matrix subtotal = acc;
  for (RealVector& row : subtotal) row.assign(row.size(), 0.0);
  for (const Matrix& entry : matrices) {
    if (passEmpty && entry.empty()) continue;
    for (std::size_t i = 0; i < subtotal.size(); ++i) {
      for (std::size_t j = 0; j < subtotal[i].size(); ++j) subtotal[i][j] += entry.at(i).at(j);
    }
  }
  for (std::size_t i = 0; i < acc.size(); ++i) {
    for (std::size_t j = 0; j < acc[i].size(); ++j) acc[i][j] += subtotal[i][j];
  }
}

// Divides every row by its sum; a row summing to exactly 0 is divided by 1 and stays all zero.
Matrix normaliseRows(const Matrix& acc) {
  const RealVector s = sum(acc, 1);
  const RealVector d = addEl(s, logicalMatrix(s, 0.0));
  return divEl(acc, repmat(d, static_cast<int>(acc.at(0).size()), 2));
}

}  // namespace

RealVector calculatePI(int k, const std::vector<ypsilon>& posteriors, const IntVector& skip) {
  RealVector p = zeros(k);
  for (std::size_t s = 0; s < p.size(); ++s) {
    for (std::size_t tree = 0; tree < skip.size(); ++tree) {
      if (included(skip, tree)) p[s] += posteriors.at(tree).prob.at(0).at(s);
    }
  }
  return divEl(p, sum(p));
}

Matrix calculateTransProbSeq(int k, const IntVector& skip, const std::vector<eijSeq>& eij) {
  Matrix acc = zeros(k, k);
  for (std::size_t tree = 0; tree < skip.size(); ++tree) {
    if (included(skip, tree)) addTreeSum(acc, eij.at(tree).prob, true);
  }
  return normaliseRows(acc);
}

Matrix calculateTransProbDiv(int k, int c, const IntVector& skip, const std::vector<eijDiv>& eij) {
  Matrix acc = zeros(k, c);
  if (!eij.empty()) {
    for (std::size_t tree = 0; tree < skip.size(); ++tree) {
      if (included(skip, tree)) addTreeSum(acc, eij.at(tree).prob, false);
    }
  }
  return normaliseRows(acc);
}

}  // namespace quillon
