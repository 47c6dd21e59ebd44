#include "learning/composite_family.h"

#include <algorithm>
#include <stdexcept>

namespace quillon {

namespace {

// The passes hand a family the parameters its cache was made from, so each part reads its share
// from the copy the cache keeps rather than from a slice made at every node.
struct compositeCache final : familyCache {
  std::vector<std::vector<double>> parameters;
  std::vector<std::unique_ptr<familyCache>> parts;
};

class compositeFamily final : public measurementFamily {
 public:
  explicit compositeFamily(std::vector<std::unique_ptr<const measurementFamily>> parts)
      : parts_(std::move(parts)) {
    parameterOffset_.push_back(0);
    statisticOffset_.push_back(0);
    for (const auto& part : parts_) {
      parameterOffset_.push_back(parameterOffset_.back() + part->parameterCount());
      statisticOffset_.push_back(statisticOffset_.back() + part->statisticCount());
      scratch_ = std::max(scratch_, part->scratchSize());
    }
  }

  std::size_t parameterCount() const override { return parameterOffset_.back(); }
  std::size_t statisticCount() const override { return statisticOffset_.back(); }
  // The parts score one after the other, so they share it.
  std::size_t scratchSize() const override { return scratch_; }

  std::unique_ptr<familyCache> cache(const std::vector<double>& parameters,
                                     int& failed) const override {
    if (parameters.size() != parameterCount()) {
      throw std::invalid_argument("measurement parameters of the wrong size");
    }
    auto out = std::make_unique<compositeCache>();
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      out->parameters.emplace_back(parameters.begin() + parameterOffset_[i],
                                   parameters.begin() + parameterOffset_[i + 1]);
      out->parts.push_back(parts_[i]->cache(out->parameters.back(), failed));
      if (!out->parts.back()) return nullptr;
    }
    return out;
  }

  void addLogDensities(const std::vector<double>&, const familyCache& cache, int tree, int v,
                       double* logs, double* scratch) const override {
    const compositeCache& c = static_cast<const compositeCache&>(cache);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      parts_[i]->addLogDensities(c.parameters[i], *c.parts[i], tree, v, logs, scratch);
    }
  }

  void accumulate(const std::vector<double>&, const familyCache& cache, int tree, const double* g,
                  double* stats, double* scratch) const override {
    const compositeCache& c = static_cast<const compositeCache&>(cache);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      parts_[i]->accumulate(c.parameters[i], *c.parts[i], tree, g, stats + statisticOffset_[i],
                            scratch);
    }
  }

  void mStep(const std::vector<double>& stats, const std::vector<double>& weight,
             const familyCache& cache, const emControl& control,
             std::vector<double>& parameters) const override {
    const compositeCache& c = static_cast<const compositeCache&>(cache);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      const std::vector<double> share(stats.begin() + statisticOffset_[i],
                                      stats.begin() + statisticOffset_[i + 1]);
      std::vector<double> next = c.parameters[i];
      parts_[i]->mStep(share, weight, *c.parts[i], control, next);
      std::copy(next.begin(), next.end(), parameters.begin() + parameterOffset_[i]);
    }
  }

 private:
  std::vector<std::unique_ptr<const measurementFamily>> parts_;
  std::vector<std::size_t> parameterOffset_;  // per part; one more at the end, the total
  std::vector<std::size_t> statisticOffset_;
  std::size_t scratch_ = 0;
};

}  // namespace

std::unique_ptr<const measurementFamily> prepareComposite(
    std::vector<std::unique_ptr<const measurementFamily>> parts) {
  if (parts.empty()) throw std::invalid_argument("a composite measurement needs a part");
  return std::make_unique<compositeFamily>(std::move(parts));
}

}  // namespace quillon
