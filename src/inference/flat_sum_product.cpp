#include "inference/flat_sum_product.h"

#include "inference/sum_product_kernels.h"

namespace quillon {

void reserveSumProduct(sumProductStore& store, int n, int k, int c) {
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  const std::size_t size = rows * static_cast<std::size_t>(k);
  store.k = k;
  store.upFactor.reserve(size);
  store.upThenDown.reserve(size);
  store.upFactorLog.reserve(rows);
  store.upVariableLog.reserve(rows);
  store.scratch.resize(static_cast<std::size_t>(2 * k + c));
}

void sumProductSweeps(const flatTree& tree, const flatModel& model, const double* emissions,
                      sumProductStore& s) {
  const auto none = [](int) {};
  sumProductSweepsWith(tree, model, emissions, s, none, none);
}

double flatLogLikelihood(const sumProductStore& s) {
  if (s.rootIsLeaf) return treeLogLikelihoodFrom(s.down(1), s.rootDownLog, nullptr, 0.0, s.k);
  return treeLogLikelihoodFrom(s.down(1), s.rootDownLog, s.up(1), s.upFactorLog[1], s.k);
}

}  // namespace quillon
