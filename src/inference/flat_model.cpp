#include "inference/flat_model.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillon {

namespace {

void copyRows(const Matrix& m, std::size_t rows, std::size_t cols, std::vector<double>& out,
              const char* what) {
  if (m.size() < rows) throw std::out_of_range(std::string(what) + ": too few rows");
  out.resize(rows * cols);
  for (std::size_t i = 0; i < rows; ++i) {
    if (m[i].size() < cols) throw std::out_of_range(std::string(what) + ": a row is too short");
    for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] = m[i][j];
  }
}

void pointRows(flatModel& f) {
  const std::size_t k = static_cast<std::size_t>(f.k);
  const std::size_t c = static_cast<std::size_t>(f.c);
  const std::size_t rows = k * static_cast<std::size_t>(f.classes);
  f.seqRows.resize(rows);
  f.divRows.resize(rows);
  f.pairRows.resize(k);
  for (std::size_t i = 0; i < rows; ++i) {
    f.seqRows[i] = f.seq.data() + i * k;
    f.divRows[i] = f.div.data() + i * c;
  }
  for (std::size_t i = 0; i < k; ++i) f.pairRows[i] = f.pairs.data() + i * k;
}

flatModel logFlatModel(const flatModel& model, double (*logOf)(double)) {
  flatModel f;
  f.k = model.k;
  f.c = model.c;
  f.classes = model.classes;
  auto logsOf = [logOf](const std::vector<double>& v) {
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = logOf(v[i]);
    return out;
  };
  f.pi = logsOf(model.pi);
  f.seq = logsOf(model.seq);
  f.div = logsOf(model.div);
  f.perm = model.perm;
  f.pairs = model.pairs;
  f.pairCount = model.pairCount;
  pointRows(f);
  return f;
}

}  // namespace

flatModel makeFlatModel(const Matrix& initProb, const Matrix& transMatSeq,
                        const Matrix& transMatDiv, const IntVector& pairPermutation,
                        const IntMatrix& pairMarginalIndex) {
  flatModel f;
  f.k = static_cast<int>(transMatSeq.size());
  f.c = f.k * f.k;
  const std::size_t k = static_cast<std::size_t>(f.k);
  const std::size_t c = static_cast<std::size_t>(f.c);
  if (f.k < 1) throw std::out_of_range("model without states");
  copyRows(initProb, 1, k, f.pi, "root distribution");
  copyRows(transMatSeq, k, k, f.seq, "sequential transition matrix");
  copyRows(transMatDiv, k, c, f.div, "division transition matrix");
  if (pairPermutation.size() < c) throw std::out_of_range("pair permutation: too short");
  f.perm.assign(pairPermutation.begin(), pairPermutation.begin() + static_cast<std::ptrdiff_t>(c));
  if (pairMarginalIndex.size() < k) throw std::out_of_range("pair-marginal table: too few rows");
  f.pairs.resize(k * k);
  f.pairCount.assign(k, f.k);
  for (std::size_t r = 0; r < k; ++r) {
    if (pairMarginalIndex[r].size() < k) throw std::out_of_range("pair-marginal table: short row");
    for (std::size_t i = 0; i < k; ++i) f.pairs[r * k + i] = pairMarginalIndex[r][i];
  }
  for (int q : f.perm) {
    if (q < 0 || q >= f.c) throw std::out_of_range("pair permutation: index outside the pairs");
  }
  for (int q : f.pairs) {
    if (q < 0 || q >= f.c) throw std::out_of_range("pair-marginal table: index outside the pairs");
  }
  pointRows(f);
  return f;
}

void setClassTransitions(flatModel& model, std::vector<double> seq, std::vector<double> div,
                         int classes) {
  const std::size_t k = static_cast<std::size_t>(model.k);
  const std::size_t n = static_cast<std::size_t>(classes);
  if (classes < 1 || seq.size() != n * k * k || div.size() != n * k * k * k) {
    throw std::out_of_range("transition classes: matrices of the wrong size");
  }
  model.classes = classes;
  model.seq = std::move(seq);
  model.div = std::move(div);
  pointRows(model);
}

flatModel log2FlatModel(const flatModel& model) {
  return logFlatModel(model, [](double x) { return std::log2(x); });
}

flatModel naturalLogFlatModel(const flatModel& model) {
  return logFlatModel(model, [](double x) { return std::log(x); });
}

}  // namespace quillon
