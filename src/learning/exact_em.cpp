#include "learning/exact_em.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "emission/gaussian_log_density.h"
#include "inference/flat_model.h"
#include "learning/flat_estep.h"
#include "learning/interface_emissions.h"
#include "numeric/console.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

// A state whose total posterior weight falls below this share of the nodes has nothing left to
// estimate its parameters from.
constexpr double kEmptyStateShare = 1e-8;

// What one tree contributes to one start's M-step; for the Gaussian sums, x is taken about the
// start's current means m0, so that the scatter about the new means stays accurate however far
// the data lie from 0.
struct treeSums {
  double loglik = 0.0;
  bool impossible = false;
  std::vector<double> root;            // k
  std::vector<double> seq;             // k x k
  std::vector<double> div;             // k x k^2
  std::vector<double> weight;          // k
  std::vector<double> first;           // k x d: sum g (x - m0)
  std::vector<double> second;          // k x d x d: sum g (x - m0)(x - m0)^T
  std::vector<double> counts;          // k x m: sum g [x = symbol]
  std::vector<double> observedWeight;  // k, discrete: sum g over the nodes with a symbol
  std::vector<double> patternWeight;   // k x patterns, Gaussian: sum g per pattern of components
};

struct startState {
  const emData* data = nullptr;
  double nodes = 0.0;  // in all trees of data
  emModel model;
  std::vector<char> zeroInit, zeroSeq, zeroDiv;  // structural zeros of the start
  emissionModel emissions;
  std::vector<treeSums> trees;
  emResult result;
  bool active = true;
};

std::vector<char> zerosOf(const std::vector<double>& x) {
  std::vector<char> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] == 0.0;
  return z;
}

void stop(startState& s, const char* status, const std::string& message) {
  s.active = false;
  s.result.status = status;
  s.result.message = message;
}

std::string stateText(int state) {
  return "state " + std::to_string(state + 1);
}

void resetSums(treeSums& t, const emData& data) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  t.impossible = false;
  t.root.assign(k, 0.0);
  t.seq.assign(k * k, 0.0);
  t.div.assign(k * k * k, 0.0);
  t.weight.assign(k, 0.0);
  t.first.assign(k * d, 0.0);
  t.second.assign(k * d * d, 0.0);
  t.counts.assign(k * static_cast<std::size_t>(data.m), 0.0);
  t.observedWeight.assign(k, 0.0);
  t.patternWeight.assign(k * data.patterns.observed.size(), 0.0);
}

// One tree of the start's data: its E-step under the start, summed for the M-step.
void scoreTree(const startState& s, const flatModel& flat, const pairStates& pairs, int tree,
               interfaceScratch& w, treeSums& out) {
  const emData& data = *s.data;
  resetSums(out, data);
  const std::size_t t = static_cast<std::size_t>(tree);
  const double offset = scaledTreeEmissions(data, s.emissions, tree, w);
  if (!std::isfinite(offset)) {
    out.impossible = true;
    out.loglik = -std::numeric_limits<double>::infinity();
    return;
  }
  flatTreeEStep(data.trees[t], flat, pairs, true, w.estep, w.sums);
  out.loglik = w.sums.logLikelihood + offset;
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  const double* g = w.sums.posteriors.data();
  out.root.assign(g, g + k);
  out.seq = w.sums.sequential;
  out.div = w.sums.division;
  const int n = data.trees[t].n;
  std::vector<double>& diff = w.diff;
  const std::size_t patterns = data.patterns.observed.size();
  for (int v = 0; v < n; ++v) {
    const double* gv = g + static_cast<std::size_t>(v) * k;
    for (std::size_t st = 0; st < k; ++st) out.weight[st] += gv[st];
    if (data.gaussian()) {
      const double* x = data.obs[t].data() + static_cast<std::size_t>(v) * d;
      const std::size_t p = static_cast<std::size_t>(data.patterns.nodePattern[t][v]);
      const std::vector<int>& observed = data.patterns.observed[p];
      for (std::size_t st = 0; st < k; ++st) {
        const double* m0 = s.model.mu.data() + st * d;
        double* first = out.first.data() + st * d;
        double* second = out.second.data() + st * d * d;
        // The measurement completed by its conditional expectation given the observed components,
        // about the state's current mean; the conditional covariance is added in the M-step.
        const conditionalGaussian& cond = s.emissions.conditionals[st * patterns + p];
        for (std::size_t i = 0; i < observed.size(); ++i) {
          const std::size_t c = static_cast<std::size_t>(observed[i]);
          diff[c] = x[c] - m0[c];
        }
        for (std::size_t u = 0; u < cond.missing.size(); ++u) {
          double value = 0.0;
          for (std::size_t i = 0; i < observed.size(); ++i) {
            value += cond.regression[u * observed.size() + i] *
                     diff[static_cast<std::size_t>(observed[i])];
          }
          diff[static_cast<std::size_t>(cond.missing[u])] = value;
        }
        out.patternWeight[st * patterns + p] += gv[st];
        for (std::size_t i = 0; i < d; ++i) {
          const double gi = gv[st] * diff[i];
          first[i] += gi;
          for (std::size_t j = 0; j <= i; ++j) second[i * d + j] += gi * diff[j];
        }
      }
    } else if (data.codes[t][v] != 0) {
      const std::size_t code = static_cast<std::size_t>(data.codes[t][v] - 1);
      for (std::size_t st = 0; st < k; ++st) {
        out.counts[st * static_cast<std::size_t>(data.m) + code] += gv[st];
        out.observedWeight[st] += gv[st];
      }
    }
  }
}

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
      stop(s, "empty_state",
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

// New means and covariances from the sums about the old means m0: with delta = sum g (x - m0) /
// W, the new mean is m0 + delta and the scatter about it sum g (x - m0)(x - m0)^T - W delta
// delta^T.
bool gaussianStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  const std::vector<double> weight = sumOver(s.trees, &treeSums::weight, k);
  const std::vector<double> first = sumOver(s.trees, &treeSums::first, k * d);
  std::vector<double> second = sumOver(s.trees, &treeSums::second, k * d * d);
  // The conditional covariance of the missing components, once per node's weight.
  const std::size_t patterns = data.patterns.observed.size();
  const std::vector<double> patternWeight =
      sumOver(s.trees, &treeSums::patternWeight, k * patterns);
  for (std::size_t st = 0; st < k; ++st) {
    for (std::size_t p = 0; p < patterns; ++p) {
      const conditionalGaussian& cond = s.emissions.conditionals[st * patterns + p];
      const std::size_t u = cond.missing.size();
      const double w = patternWeight[st * patterns + p];
      for (std::size_t a = 0; a < u; ++a) {
        for (std::size_t b = 0; b <= a; ++b) {
          const std::size_t ia = static_cast<std::size_t>(cond.missing[a]);
          const std::size_t ib = static_cast<std::size_t>(cond.missing[b]);
          second[(st * d + std::max(ia, ib)) * d + std::min(ia, ib)] +=
              w * cond.residual[a * u + b];
        }
      }
    }
  }
  std::vector<double> scatter(k * d * d, 0.0);
  double pooledWeight = 0.0;
  if (!keepsWeight(weight, s, nodes)) return false;
  for (std::size_t st = 0; st < k; ++st) {
    pooledWeight += weight[st];
    double* mu = s.model.mu.data() + st * d;
    std::vector<double> delta(d);
    for (std::size_t i = 0; i < d; ++i) {
      delta[i] = first[st * d + i] / weight[st];
      mu[i] += delta[i];
    }
    for (std::size_t i = 0; i < d; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        const double value = second[(st * d + i) * d + j] - weight[st] * delta[i] * delta[j];
        scatter[(st * d + i) * d + j] = value;
        scatter[(st * d + j) * d + i] = value;
      }
    }
  }
  for (std::size_t st = 0; st < k; ++st) {
    double* sigma = s.model.sigma.data() + st * d * d;
    for (std::size_t i = 0; i < d; ++i) {
      for (std::size_t j = 0; j < d; ++j) {
        double value = 0.0;
        if (control.covariance == covarianceModel::tied) {
          for (std::size_t other = 0; other < k; ++other) value += scatter[(other * d + i) * d + j];
          value /= pooledWeight;
        } else {
          value = scatter[(st * d + i) * d + j] / weight[st];
        }
        if (i != j && control.covariance == covarianceModel::diagonal) value = 0.0;
        if (i == j) value += control.ridge * data.variance[i];
        sigma[i * d + j] = value;
      }
    }
  }
  return true;
}

bool discreteStep(const emData& data, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t m = static_cast<std::size_t>(data.m);
  const std::vector<double> weight = sumOver(s.trees, &treeSums::weight, k);
  const std::vector<double> counts = sumOver(s.trees, &treeSums::counts, k * m);
  const std::vector<double> observed = sumOver(s.trees, &treeSums::observedWeight, k);
  if (!keepsWeight(weight, s, nodes)) return false;
  for (std::size_t st = 0; st < k; ++st) {
    // A state seen only at nodes without a symbol keeps its emission row.
    if (!(observed[st] > 0.0)) continue;
    for (std::size_t x = 0; x < m; ++x) {
      s.model.emission[st * m + x] = counts[st * m + x] / observed[st];
    }
  }
  return true;
}

void mStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  std::vector<double> init = sumOver(s.trees, &treeSums::root, k);
  normaliseRows(init, s.model.init, s.zeroInit, k);
  std::vector<double> seq = sumOver(s.trees, &treeSums::seq, k * k);
  normaliseRows(seq, s.model.seq, s.zeroSeq, k);
  s.model.init = std::move(init);
  s.model.seq = std::move(seq);
  divisionStep(data, control, s);
  const bool ok =
      data.gaussian() ? gaussianStep(data, control, s, nodes) : discreteStep(data, s, nodes);
  if (ok) s.result.iterations += 1;
}

void reportIteration(const emControl& control, int start, const emResult& r) {
  if (!control.verbose) return;
  char line[160];
  const std::size_t t = r.loglik.size();
  if (t < 2) {
    std::snprintf(line, sizeof line, "start %d, iteration %d: log-likelihood %.6f\n", start,
                  control.firstIteration + static_cast<int>(t) - 1, r.loglik.back());
  } else {
    const double change = std::fabs(r.loglik[t - 1] - r.loglik[t - 2]) / std::fabs(r.loglik[t - 2]);
    std::snprintf(line, sizeof line,
                  "start %d, iteration %d: log-likelihood %.6f, relative change %.3g\n", start,
                  control.firstIteration + static_cast<int>(t) - 1, r.loglik.back(), change);
  }
  consoleWrite(line);
}

// After an E-step: the history, the stop rule, and the M-step when the start goes on.
void advance(const emControl& control, startState& s, int number) {
  const emData& data = *s.data;
  double total = 0.0;
  bool impossible = false;
  s.result.treeLoglik.resize(s.trees.size());
  for (std::size_t t = 0; t < s.trees.size(); ++t) {
    total += s.trees[t].loglik;
    s.result.treeLoglik[t] = s.trees[t].loglik;
    impossible = impossible || s.trees[t].impossible;
  }
  s.result.loglik.push_back(total);
  s.result.model = s.model;
  reportIteration(control, number, s.result);
  if (impossible || !std::isfinite(total)) {
    stop(s, "impossible",
         "the model gives some measurement zero likelihood in every state (iteration " +
             std::to_string(s.result.iterations) + ")");
    return;
  }
  const std::size_t t = s.result.loglik.size();
  if (t > 1) {
    const double previous = s.result.loglik[t - 2];
    if (std::fabs(total - previous) <= control.tol * std::fabs(previous)) {
      s.result.converged = true;
      s.active = false;
      return;
    }
  }
  if (s.result.iterations >= control.maxIter) {
    s.active = false;
    return;
  }
  mStep(data, control, s, s.nodes);
  if (!s.active) return;
  int failed = 0;
  if (!buildEmissionModel(data, s.model, s.emissions, failed)) {
    // The failed M-step's parameters are never scored; the result keeps the last scored ones.
    stop(s, "singular",
         "the covariance of " + stateText(failed) + " is not positive definite at iteration " +
             std::to_string(s.result.iterations));
    s.result.iterations -= 1;
  }
}

}  // namespace

std::vector<double> measurementVariance(const emData& data) {
  const std::size_t d = static_cast<std::size_t>(data.d);
  std::vector<double> mean(d, 0.0);
  std::vector<double> variance(d, 0.0);
  std::vector<double> n(d, 0.0);
  for (const std::vector<double>& obs : data.obs) {
    for (std::size_t i = 0; i < obs.size(); ++i) {
      if (std::isnan(obs[i])) continue;
      mean[i % d] += obs[i];
      n[i % d] += 1.0;
    }
  }
  for (std::size_t i = 0; i < d; ++i) mean[i] = n[i] > 0.0 ? mean[i] / n[i] : 0.0;
  for (const std::vector<double>& obs : data.obs) {
    for (std::size_t i = 0; i < obs.size(); ++i) {
      if (std::isnan(obs[i])) continue;
      const double e = obs[i] - mean[i % d];
      variance[i % d] += e * e;
    }
  }
  for (std::size_t i = 0; i < d; ++i) variance[i] = n[i] > 0.0 ? variance[i] / n[i] : 0.0;
  return variance;
}

std::vector<emResult> fitStarts(const std::vector<const emData*>& data,
                                const std::vector<emModel>& starts, const emControl& control) {
  if (data.size() != starts.size()) {
    throw std::invalid_argument("fitStarts: one data set per start is needed");
  }
  std::vector<startState> states(starts.size());
  const emData* widest = nullptr;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    startState& s = states[i];
    s.data = data[i];
    for (const flatTree& t : s.data->trees) s.nodes += t.n;
    if (!widest || largestTree(*s.data) > largestTree(*widest)) widest = s.data;
    s.model = starts[i];
    s.zeroInit = zerosOf(s.model.init);
    s.zeroSeq = zerosOf(s.model.seq);
    s.zeroDiv = zerosOf(s.model.div);
    s.trees.resize(s.data->trees.size());
    int failed = 0;
    if (!buildEmissionModel(*s.data, s.model, s.emissions, failed)) {
      s.result.model = s.model;
      stop(s, "singular",
           "the starting covariance of " + stateText(failed) + " is not positive definite");
    }
  }
  if (states.empty()) return {};
  const int k = widest->k;
  const int workers = std::max(1, threadCount());
  std::vector<interfaceScratch> scratch(static_cast<std::size_t>(workers));
  for (interfaceScratch& w : scratch) reserveInterfaceScratch(w, *widest);
  const pairStates pairs = standardPairStates(k);
  for (int round = 0;; ++round) {
    pollInterrupt();
    std::vector<std::size_t> active;
    // firstItem[a]: the first (start, tree) item of the a-th active start; one more at the end.
    std::vector<int> firstItem(1, 0);
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (!states[i].active) continue;
      active.push_back(i);
      firstItem.push_back(firstItem.back() + static_cast<int>(states[i].trees.size()));
    }
    if (active.empty()) break;
    std::vector<flatModel> flats;
    flats.reserve(active.size());
    for (std::size_t i : active) flats.push_back(flatModelOf(states[i].model, k));
    for (std::size_t i : active) {
      for (treeSums& t : states[i].trees) resetSums(t, *states[i].data);
    }
    parallelFor(firstItem.back(), workers, [&](int item, int worker) {
      const std::size_t a = static_cast<std::size_t>(
          std::upper_bound(firstItem.begin(), firstItem.end(), item) - firstItem.begin() - 1);
      const int tree = item - firstItem[a];
      startState& s = states[active[a]];
      scoreTree(s, flats[a], pairs, tree, scratch[static_cast<std::size_t>(worker)],
                s.trees[static_cast<std::size_t>(tree)]);
    });
    for (std::size_t i : active) {
      advance(control, states[i], control.firstStart + static_cast<int>(i));
    }
    if (control.progress) control.progress(round);
  }
  std::vector<emResult> results;
  results.reserve(states.size());
  for (startState& s : states) results.push_back(std::move(s.result));
  return results;
}

}  // namespace quillon
