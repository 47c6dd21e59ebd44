// Brute force over every hidden assignment of each tree of a forest under the interface's
// parameters (emModel, one per group), with the emission likelihoods of an independent density;
// and the interface's posteriors held against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "brute_force_tree.h"
#include "learning/interface_passes.h"
#include "lineage_trees.h"
#include "test_support.h"

namespace quillon_test {

// The maximiser of h over u in [lo, hi], h unimodal there, to within tol.
inline double goldenSection(double tol, const std::function<double(double)>& h, double lo,
                            double hi) {
  const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
  double ha = h(a), hb = h(b);
  while (hi - lo > tol) {
    if (ha < hb) {
      lo = a;
      a = b;
      ha = hb;
      b = lo + ratio * (hi - lo);
      hb = h(b);
    } else {
      hi = b;
      b = a;
      hb = ha;
      a = hi - ratio * (hi - lo);
      ha = h(a);
    }
  }
  return 0.5 * (lo + hi);
}

// log f of node v (0-based) of a tree in state st.
using nodeLogFn = std::function<double(std::size_t v, std::size_t st)>;

// The tree under the transitions of m (k states) and the emission likelihoods exp(nodeLog).
inline TreeModel treeModelOf(const LineageTree& tree, const quillon::emModel& m, int k,
                             const nodeLogFn& nodeLog) {
  const std::size_t kk = static_cast<std::size_t>(k);
  TreeModel model;
  model.parents = tree.parents;
  model.k = k;
  model.pi = m.init;
  for (std::size_t a = 0; a < kk; ++a) {
    model.tseq.emplace_back(m.seq.begin() + a * kk, m.seq.begin() + (a + 1) * kk);
    model.tdiv.emplace_back(m.div.begin() + a * kk * kk, m.div.begin() + (a + 1) * kk * kk);
  }
  for (std::size_t v = 0; v < tree.parents.size(); ++v) {
    RealVector row;
    for (std::size_t st = 0; st < kk; ++st) row.push_back(std::exp(nodeLog(v, st)));
    model.emissions.push_back(row);
  }
  return model;
}

inline BruteForceResult exactTree(const LineageTree& tree, const quillon::emModel& m, int k,
                                  const nodeLogFn& nodeLog) {
  return bruteForce(treeModelOf(tree, m, k, nodeLog));
}

// log f of a two-component normal measurement with mean mu and covariance sigma (row-major),
// over its observed components (NaN = missing).
inline double normalLogDensity(const double* x, const double* mu, const double* sigma) {
  const bool first = !std::isnan(x[0]), second = !std::isnan(x[1]);
  if (first && second) {
    const double det = sigma[0] * sigma[3] - sigma[1] * sigma[2];
    const double a = x[0] - mu[0], b = x[1] - mu[1];
    const double q = (sigma[3] * a * a - 2.0 * sigma[1] * a * b + sigma[0] * b * b) / det;
    return -std::log(2.0 * M_PI) - 0.5 * std::log(det) - 0.5 * q;
  }
  for (int i = 0; i < 2; ++i) {
    if (!std::isnan(x[i])) {
      const double z = x[i] - mu[i];
      return -0.5 * std::log(2.0 * M_PI * sigma[3 * i]) - 0.5 * z * z / sigma[3 * i];
    }
  }
  return 0.0;
}

// Each tree's n x k node posteriors.
inline std::vector<std::vector<double>> posteriorsOf(const std::vector<BruteForceResult>& exact) {
  std::vector<std::vector<double>> out;
  for (const BruteForceResult& r : exact) {
    std::vector<double>& g = out.emplace_back();
    for (const RealVector& row : r.nodeMarginals) g.insert(g.end(), row.begin(), row.end());
  }
  return out;
}

// The interface's log-likelihood and node posteriors of every tree of data (every group's
// parameters in groups) against exact[t].
inline void expectMatchesBruteForce(const std::vector<LineageTree>& trees,
                                    const quillon::emData& data,
                                    const std::vector<quillon::emModel>& groups,
                                    const std::vector<BruteForceResult>& exact) {
  const std::vector<quillon::treePosteriors> passes = quillon::interfacePosteriors(data, groups);
  ASSERT_EQ(passes.size(), trees.size());
  const std::size_t k = static_cast<std::size_t>(data.k);
  for (std::size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(trees[t].name);
    const double loglik = std::log(exact[t].likelihood);
    EXPECT_NEAR(passes[t].loglik, loglik, 1e-12 * std::max(1.0, std::fabs(loglik)));
    for (std::size_t v = 0; v < trees[t].parents.size(); ++v) {
      for (std::size_t st = 0; st < k; ++st) {
        EXPECT_NEAR(passes[t].posteriors[v * k + st], exact[t].nodeMarginals[v][st], 1e-12)
            << "node " << v + 1 << ", state " << st + 1;
      }
    }
  }
}

}  // namespace quillon_test
