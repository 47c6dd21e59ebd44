// Small hidden-Markov-tree models for the max-sum tests: the graph and matrices the decoder
// takes, the joint log2 probability of an assignment, and an exhaustive search over assignments.
#pragma once

#include <cmath>
#include <random>

#include "graph/construction.h"
#include "graph/records.h"
#include "numeric/selection.h"

namespace quillon_test {

using quillon::IntMatrix;
using quillon::IntVector;
using quillon::Matrix;
using quillon::RealVector;

// parents[u - 1] is the parent of node u (0 for the root); nodeOrder lists the nodes as the graph
// is built from them (empty: 1..N). div has column a * K + b for state a of the smaller child.
struct treeModel {
  IntVector parents;
  IntVector nodeOrder;
  int k = 2;
  RealVector pi;
  Matrix seq;
  Matrix div;
  Matrix emissions;  // row u - 1: the K emission likelihoods of node u
};

inline int nodeCountOf(const treeModel& m) {
  return static_cast<int>(m.parents.size());
}

// Children of every node (index = node id), ascending.
inline IntMatrix childrenOf(const treeModel& m) {
  IntMatrix kids(m.parents.size() + 1);
  for (int u = 2; u <= nodeCountOf(m); ++u) kids.at(m.parents[u - 1]).push_back(u);
  return kids;
}

// P[a * K + b] = b * K + a: the children of a pair swapped.
inline IntVector pairPermutationOf(int k) {
  IntVector p;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) p.push_back(b * k + a);
  return p;
}

// Row a lists the pairs whose first state is a.
inline IntMatrix pairMarginalIndexOf(int k) {
  IntMatrix q(k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) q[a].push_back(a * k + b);
  return q;
}

inline quillon::transitionMatrices matricesOf(const treeModel& m) {
  quillon::transitionMatrices t;
  t.divMatrices = {m.div, quillon::arrangeItems(m.div, pairPermutationOf(m.k))};
  t.seqMatrices = {m.seq};
  t.initMatrices = {{m.pi}};
  return t;
}

inline quillon::factorGraph graphOf(const treeModel& m) {
  IntVector ids = m.nodeOrder;
  if (ids.empty())
    for (int u = 1; u <= nodeCountOf(m); ++u) ids.push_back(u);
  IntVector parentIds;
  for (int u : ids) parentIds.push_back(m.parents.at(u - 1));
  quillon::factorGraph graph;
  quillon::createHMT(graph, ids, parentIds, pairMarginalIndexOf(m.k), 1, m.k,
                     pairPermutationOf(m.k), 'c', m.emissions, m.k, 0);
  return graph;
}

// Rows of positive values in [low, 1), normalised to sum 1 when `normalise` is set.
inline Matrix randomRows(int rows, int cols, bool normalise, double low, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> draw(low, 1.0);
  Matrix out(rows, RealVector(cols));
  for (RealVector& row : out) {
    double total = 0.0;
    for (double& x : row) total += (x = draw(rng));
    if (normalise)
      for (double& x : row) x /= total;
  }
  return out;
}

inline treeModel randomModel(const IntVector& parents, int k, std::mt19937_64& rng,
                             const IntVector& nodeOrder = {}) {
  treeModel m;
  m.parents = parents;
  m.nodeOrder = nodeOrder;
  m.k = k;
  m.pi = randomRows(1, k, true, 0.05, rng)[0];
  m.seq = randomRows(k, k, true, 0.05, rng);
  m.div = randomRows(k, k * k, true, 0.05, rng);
  m.emissions = randomRows(static_cast<int>(parents.size()), k, false, 0.01, rng);
  return m;
}

// log2 P(x, observations); x[u - 1] is the state of node u.
inline double jointLog2(const treeModel& m, const IntVector& x) {
  double score = std::log2(m.pi[x[0]]);
  for (int u = 1; u <= nodeCountOf(m); ++u) score += std::log2(m.emissions[u - 1][x[u - 1]]);
  const IntMatrix kids = childrenOf(m);
  for (int p = 1; p <= nodeCountOf(m); ++p) {
    const IntVector& c = kids[p];
    if (c.size() == 1) score += std::log2(m.seq[x[p - 1]][x[c[0] - 1]]);
    if (c.size() == 2) score += std::log2(m.div[x[p - 1]][x[c[0] - 1] * m.k + x[c[1] - 1]]);
  }
  return score;
}

struct exhaustiveResult {
  double best = -INFINITY;
  IntVector bestAssignment;
  Matrix maxMarginal;  // [u - 1][s]: the best joint score among assignments with node u in s
};

inline exhaustiveResult searchAllAssignments(const treeModel& m) {
  const int n = nodeCountOf(m);
  exhaustiveResult r;
  r.maxMarginal.assign(n, RealVector(m.k, -INFINITY));
  IntVector x(n, 0);
  while (true) {
    const double score = jointLog2(m, x);
    if (score > r.best) {
      r.best = score;
      r.bestAssignment = x;
    }
    for (int u = 0; u < n; ++u) r.maxMarginal[u][x[u]] = std::fmax(r.maxMarginal[u][x[u]], score);
    int pos = 0;
    while (pos < n && ++x[pos] == m.k) x[pos++] = 0;
    if (pos == n) return r;
  }
}

}  // namespace quillon_test
