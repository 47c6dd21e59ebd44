#include "emission/gaussian_missing.h"

#include <cmath>
#include <cstddef>
#include <map>

#include "numeric/node_runs.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

// The patterns of nodes from..to - 1 of one tree in order of first appearance, and every such
// node's index among them.
void runPatterns(const scratchArray<double>& tree, std::size_t d, std::size_t from, std::size_t to,
                 std::vector<std::vector<int>>& observed, int* nodes) {
  std::map<std::vector<int>, int> index;
  std::vector<int> seen;
  int complete = -1;
  for (std::size_t v = from; v < to; ++v) {
    const double* x = tree.data() + v * d;
    // Most nodes are measured in full, which then needs no look-up.
    if (complete >= 0) {
      std::size_t i = 0;
      while (i < d && !std::isnan(x[i])) ++i;
      if (i == d) {
        nodes[v] = complete;
        continue;
      }
    }
    seen.clear();
    for (std::size_t i = 0; i < d; ++i) {
      if (!std::isnan(x[i])) seen.push_back(static_cast<int>(i));
    }
    auto found = index.find(seen);
    if (found == index.end()) {
      found = index.emplace(seen, static_cast<int>(observed.size())).first;
      observed.push_back(seen);
    }
    nodes[v] = found->second;
    if (seen.size() == d) complete = found->second;
  }
}

}  // namespace

missingPatterns findPatterns(const std::vector<scratchArray<double>>& obs, int d) {
  const std::size_t dd = static_cast<std::size_t>(d);
  missingPatterns out;
  out.nodePattern.resize(obs.size());
  std::vector<std::size_t> sizes(obs.size());
  for (std::size_t t = 0; t < obs.size(); ++t) {
    sizes[t] = obs[t].size() / (dd == 0 ? 1 : dd);
    out.nodePattern[t].resize(sizes[t]);
  }
  const std::vector<nodeRun> runs = nodeRuns(sizes);
  const int count = static_cast<int>(runs.size());
  std::vector<std::vector<std::vector<int>>> local(runs.size());
  parallelFor(count, threadCount(), [&](int i, int) {
    const nodeRun& r = runs[static_cast<std::size_t>(i)];
    runPatterns(obs[r.tree], dd, r.from, r.to, local[static_cast<std::size_t>(i)],
                out.nodePattern[r.tree].data());
  });
  // Numbered over all runs in order, as a scan of tree after tree would.
  std::map<std::vector<int>, int> index;
  std::vector<std::vector<int>> renumber(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    bool same = true;
    for (std::size_t p = 0; p < local[r].size(); ++p) {
      auto found = index.find(local[r][p]);
      if (found == index.end()) {
        found = index.emplace(local[r][p], static_cast<int>(out.observed.size())).first;
        out.observed.push_back(local[r][p]);
      }
      renumber[r].push_back(found->second);
      same = same && found->second == static_cast<int>(p);
    }
    if (same) renumber[r].clear();
  }
  parallelFor(count, threadCount(), [&](int i, int) {
    const std::vector<int>& to = renumber[static_cast<std::size_t>(i)];
    if (to.empty()) return;
    const nodeRun& r = runs[static_cast<std::size_t>(i)];
    int* nodes = out.nodePattern[r.tree].data();
    for (std::size_t v = r.from; v < r.to; ++v) {
      nodes[v] = to[static_cast<std::size_t>(nodes[v])];
    }
  });
  return out;
}

bool makeConditional(const double* mean, const double* covariance, int d,
                     const std::vector<int>& observed, conditionalGaussian& out) {
  const std::size_t dd = static_cast<std::size_t>(d);
  const std::size_t o = observed.size();
  std::vector<char> isObserved(dd, 0);
  for (int i : observed) isObserved[static_cast<std::size_t>(i)] = 1;
  out.missing.clear();
  for (std::size_t i = 0; i < dd; ++i) {
    if (!isObserved[i]) out.missing.push_back(static_cast<int>(i));
  }
  const std::size_t u = out.missing.size();
  std::vector<double> meanO(o), covO(o * o);
  for (std::size_t a = 0; a < o; ++a) {
    const std::size_t ia = static_cast<std::size_t>(observed[a]);
    meanO[a] = mean[ia];
    for (std::size_t b = 0; b < o; ++b) covO[a * o + b] = covariance[ia * dd + observed[b]];
  }
  if (o > 0 &&
      !makeGaussianLogDensity(meanO.data(), covO.data(), static_cast<int>(o), out.observed)) {
    return false;
  }
  if (o == 0) out.observed = gaussianLogDensity{};
  // R = S_uo S_oo^-1, row by row: S_oo r = S_ou[:, m] through the Cholesky factor L.
  const std::vector<double>& l = out.observed.factor;
  out.regression.assign(u * o, 0.0);
  std::vector<double> y(o);
  for (std::size_t m = 0; m < u; ++m) {
    const std::size_t im = static_cast<std::size_t>(out.missing[m]);
    for (std::size_t a = 0; a < o; ++a) {
      double value = covariance[static_cast<std::size_t>(observed[a]) * dd + im];
      for (std::size_t b = 0; b < a; ++b) value -= l[a * o + b] * y[b];
      y[a] = value / l[a * o + a];
    }
    for (std::size_t a = o; a-- > 0;) {
      double value = y[a];
      for (std::size_t b = a + 1; b < o; ++b) value -= l[b * o + a] * out.regression[m * o + b];
      out.regression[m * o + a] = value / l[a * o + a];
    }
  }
  out.residual.assign(u * u, 0.0);
  for (std::size_t a = 0; a < u; ++a) {
    const std::size_t ia = static_cast<std::size_t>(out.missing[a]);
    for (std::size_t b = 0; b < u; ++b) {
      const std::size_t ib = static_cast<std::size_t>(out.missing[b]);
      double value = covariance[ia * dd + ib];
      for (std::size_t c = 0; c < o; ++c) {
        value -=
            out.regression[a * o + c] * covariance[static_cast<std::size_t>(observed[c]) * dd + ib];
      }
      out.residual[a * u + b] = value;
    }
  }
  return true;
}

}  // namespace quillon
