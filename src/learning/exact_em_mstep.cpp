#include "learning/exact_em_mstep.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillon {

namespace {

// A state whose total posterior weight falls below this share of the nodes has nothing left to
// estimate its parameters from.
constexpr double kEmptyStateShare = 1e-8;

// Normalises each row of x (rows of `width`), after forcing the structural zeros; a row whose
// total is 0 keeps the previous values.
void normaliseRows(std::vector<double>& x, const std::vector<double>& previous,
                   const std::vector<char>& zeros, std::size_t width) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (zeros[i]) x[i] = 0.0;
  }
  for (std::size_t r = 0; r * width < x.size(); ++r) {
    double total = 0.0;
    for (std::size_t j = 0; j < width; ++j) total += x[r * width + j];
    for (std::size_t j = 0; j < width; ++j) {
      double& e = x[r * width + j];
      e = total > 0.0 ? e / total : previous[r * width + j];
    }
  }
}

std::vector<double> sumOver(const std::vector<treeSums>& trees,
                            std::vector<double> treeSums::*field, std::size_t size) {
  std::vector<double> total(size, 0.0);
  for (const treeSums& t : trees) {
    const std::vector<double>& x = t.*field;
    for (std::size_t i = 0; i < size; ++i) total[i] += x[i];
  }
  return total;
}

// Stops the start when some state's total posterior weight has (almost) vanished.
bool keepsWeight(const std::vector<double>& weight, startState& s, double nodes) {
  for (std::size_t st = 0; st < weight.size(); ++st) {
    if (!(weight[st] >= kEmptyStateShare * nodes)) {
      stopStart(s, "empty_state",
                stateText(static_cast<int>(st)) + " lost its posterior weight at iteration " +
                    std::to_string(s.result.iterations + 1));
      return false;
    }
  }
  return true;
}

void divisionStep(const emData& data, const emControl& control, startState& s) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t c = k * k;
  const std::vector<double> n = sumOver(s.trees, &treeSums::div, k * c);
  std::vector<double> div(k * c, 0.0);
  for (std::size_t p = 0; p < k; ++p) {
    const double* row = n.data() + p * c;
    double* out = div.data() + p * c;
    switch (control.division) {
      case divisionModel::ordered:
        for (std::size_t q = 0; q < c; ++q) out[q] = row[q];
        break;
      case divisionModel::exchangeable:
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b)
            out[a * k + b] = 0.5 * (row[a * k + b] + row[b * k + a]);
        }
        break;
      case divisionModel::independent: {
        std::vector<double> q(k, 0.0);
        double total = 0.0;
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b) q[a] += row[a * k + b] + row[b * k + a];
          total += q[a];
        }
        if (!(total > 0.0)) {
          for (std::size_t x = 0; x < c; ++x) out[x] = 0.0;
          break;
        }
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b) out[a * k + b] = (q[a] / total) * (q[b] / total);
        }
        break;
      }
    }
  }
  normaliseRows(div, s.model.div, s.zeroDiv, c);
  s.model.div = std::move(div);
}

}  // namespace

void mStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  std::vector<double> init = sumOver(s.trees, &treeSums::root, k);
  normaliseRows(init, s.model.init, s.zeroInit, k);
  std::vector<double> seq = sumOver(s.trees, &treeSums::seq, k * k);
  normaliseRows(seq, s.model.seq, s.zeroSeq, k);
  s.model.init = std::move(init);
  s.model.seq = std::move(seq);
  divisionStep(data, control, s);
  const std::vector<double> weight = sumOver(s.trees, &treeSums::weight, k);
  if (!keepsWeight(weight, s, nodes)) return;
  const std::vector<double> stats =
      sumOver(s.trees, &treeSums::emission, data.family->statisticCount());
  data.family->mStep(stats, weight, *s.emissions.cache, control, s.model.emission);
  s.result.iterations += 1;
}

}  // namespace quillon
