#include "learning/discrete_family.h"

#include <cmath>
#include <stdexcept>

namespace quillon {

namespace {

class discreteFamily final : public measurementFamily {
 public:
  discreteFamily(int k, const measurements& m)
      : k_(static_cast<std::size_t>(k)), m_(static_cast<std::size_t>(m.width)) {
    codes_.reserve(m.values.size());
    for (const scratchArray<double>& tree : m.values) {
      std::vector<int>& codes = codes_.emplace_back(tree.size());
      for (std::size_t v = 0; v < tree.size(); ++v) {
        const double x = tree[v];
        if (!std::isnan(x) && !(x >= 1.0 && x <= static_cast<double>(m_) && x == std::floor(x))) {
          throw std::invalid_argument("symbol codes must be whole numbers from 1 to m");
        }
        codes[v] = std::isnan(x) ? 0 : static_cast<int>(x);
      }
    }
  }

  std::size_t parameterCount() const override { return k_ * m_; }

  // k x m sum g [x = symbol], then k sum g over the nodes with a symbol.
  std::size_t statisticCount() const override { return k_ * m_ + k_; }

  std::size_t scratchSize() const override { return 0; }

  // The probabilities are read as they are.
  std::unique_ptr<familyCache> cache(const std::vector<double>& parameters, int&) const override {
    if (parameters.size() != parameterCount()) {
      throw std::invalid_argument("symbol probabilities of the wrong size");
    }
    return std::make_unique<familyCache>();
  }

  void addLogDensities(const std::vector<double>& parameters, const familyCache&, int tree, int v,
                       double* logs, double*) const override {
    const int code = codes_[static_cast<std::size_t>(tree)][static_cast<std::size_t>(v)];
    if (code == 0) return;
    for (std::size_t st = 0; st < k_; ++st) {
      logs[st] += std::log(parameters[st * m_ + static_cast<std::size_t>(code - 1)]);
    }
  }

  void accumulate(const std::vector<double>&, const familyCache&, int tree, const double* g,
                  double* stats, double*) const override {
    const std::vector<int>& codes = codes_[static_cast<std::size_t>(tree)];
    double* observedWeight = stats + k_ * m_;
    for (std::size_t v = 0; v < codes.size(); ++v) {
      if (codes[v] == 0) continue;
      const double* gv = g + v * k_;
      const std::size_t code = static_cast<std::size_t>(codes[v] - 1);
      for (std::size_t st = 0; st < k_; ++st) {
        stats[st * m_ + code] += gv[st];
        observedWeight[st] += gv[st];
      }
    }
  }

  void mStep(const std::vector<double>& stats, const std::vector<double>&, const familyCache&,
             const emControl&, std::vector<double>& parameters) const override {
    const double* observed = stats.data() + k_ * m_;
    for (std::size_t st = 0; st < k_; ++st) {
      // A state seen only at nodes without a symbol keeps its row.
      if (!(observed[st] > 0.0)) continue;
      for (std::size_t x = 0; x < m_; ++x) {
        parameters[st * m_ + x] = stats[st * m_ + x] / observed[st];
      }
    }
  }

 private:
  std::size_t k_;
  std::size_t m_;
  std::vector<std::vector<int>> codes_;  // per tree, 0 = missing
};

}  // namespace

const familyLayout& discreteLayout() {
  static const familyLayout layout{{{"emission", false, true}}, true};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareDiscrete(int k, measurements m) {
  return std::make_unique<discreteFamily>(k, m);
}

}  // namespace quillon
