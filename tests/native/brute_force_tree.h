// Independent reference for small hidden Markov trees: sums and maxima over every joint
// assignment of hidden states, with nothing taken from the message passing.
//
// Model over nodes 1..n: the root draws its state from pi; a node with one child c moves to it by
// tseq[parent][c's state]; a node with two children c1 < c2 moves to the pair by
// tdiv[parent][a * k + b] (a = state of c1, b = state of c2); every node u, the root included,
// emits with likelihood emissions[u - 1][state].
#pragma once

#include <cstddef>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "graph/construction.h"
#include "graph/records.h"
#include "numeric/nested_types.h"

namespace quillon_test {

using quillon::IntMatrix;
using quillon::IntVector;
using quillon::Matrix;
using quillon::RealVector;

struct TreeModel {
  IntVector parents;  // parents[u - 1] = parent of node u; 0 for the root (node 1)
  int k = 0;
  RealVector pi;
  Matrix tseq;       // k x k
  Matrix tdiv;       // k x k*k
  Matrix emissions;  // row u - 1 for node u
};

struct BruteForceResult {
  double likelihood = 0.0;
  Matrix nodeMarginals;  // row u - 1: P(state of u | observations)
  // child id -> k x k: P(parent = i, child = j | observations), for children of one-child nodes.
  std::map<int, Matrix> seqPairMarginals;
  // parent id -> k x k*k: P(parent = i, c1 = a, c2 = b | observations) at column a * k + b.
  std::map<int, Matrix> divPairMarginals;
  // The most probable assignment (row u - 1 = 0-based state of u) and its joint probability with
  // the observations. Among equal maxima the first in enumeration order wins; the enumeration
  // counts in base k with node n as the fastest digit.
  IntVector bestStates;
  double bestProbability = -1.0;
};

// Children of every node, ascending; index 0 unused.
inline IntMatrix childrenOf(const IntVector& parents) {
  IntMatrix children(parents.size() + 1);
  for (std::size_t u = 2; u <= parents.size(); ++u) {
    children.at(static_cast<std::size_t>(parents[u - 1])).push_back(static_cast<int>(u));
  }
  return children;
}

inline double jointProbability(const TreeModel& model, const IntMatrix& children,
                               const IntVector& states) {
  const int k = model.k;
  double p = model.pi.at(states[0]);
  for (std::size_t u = 1; u <= model.parents.size(); ++u) {
    const int s = states[u - 1];
    p *= model.emissions.at(u - 1).at(s);
    const IntVector& kids = children[u];
    if (kids.size() == 1) {
      p *= model.tseq.at(s).at(states[kids[0] - 1]);
    } else if (kids.size() == 2) {
      p *= model.tdiv.at(s).at(states[kids[0] - 1] * k + states[kids[1] - 1]);
    } else if (kids.size() > 2) {
      throw std::invalid_argument("a node has more than two children");
    }
  }
  return p;
}

inline BruteForceResult bruteForce(const TreeModel& model) {
  const int k = model.k;
  const std::size_t n = model.parents.size();
  const IntMatrix children = childrenOf(model.parents);
  BruteForceResult r;
  r.nodeMarginals.assign(n, RealVector(k, 0.0));
  for (std::size_t u = 1; u <= n; ++u) {
    if (children[u].size() == 1) r.seqPairMarginals[children[u][0]] = Matrix(k, RealVector(k, 0.0));
    if (children[u].size() == 2) {
      r.divPairMarginals[static_cast<int>(u)] = Matrix(k, RealVector(k * k, 0.0));
    }
  }
  IntVector states(n, 0);
  while (true) {
    const double p = jointProbability(model, children, states);
    r.likelihood += p;
    if (p > r.bestProbability) {
      r.bestProbability = p;
      r.bestStates = states;
    }
    for (std::size_t u = 1; u <= n; ++u) {
      const int s = states[u - 1];
      r.nodeMarginals[u - 1][s] += p;
      const IntVector& kids = children[u];
      if (kids.size() == 1) r.seqPairMarginals[kids[0]][s][states[kids[0] - 1]] += p;
      if (kids.size() == 2) {
        r.divPairMarginals[static_cast<int>(u)][s][states[kids[0] - 1] * k + states[kids[1] - 1]] +=
            p;
      }
    }
    std::size_t digit = n;
    while (digit > 0 && ++states[digit - 1] == k) states[--digit] = 0;
    if (digit == 0) break;
  }
  for (RealVector& row : r.nodeMarginals) {
    for (double& x : row) x /= r.likelihood;
  }
  for (auto* tables : {&r.seqPairMarginals, &r.divPairMarginals}) {
    for (auto& entry : *tables) {
      for (RealVector& row : entry.second) {
        for (double& x : row) x /= r.likelihood;
      }
    }
  }
  return r;
}

// Pair tables of the form the division messages are written for.
inline IntVector pairPermutationTable(int k) {
  IntVector p(static_cast<std::size_t>(k * k));
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) p[a * k + b] = b * k + a;
  }
  return p;
}

inline IntMatrix pairMarginalTable(int k) {
  IntMatrix q(static_cast<std::size_t>(k));
  for (int r = 0; r < k; ++r) {
    for (int b = 0; b < k; ++b) q[r].push_back(r * k + b);
  }
  return q;
}

// Random positive parameters (rows of pi, tseq and tdiv sum to 1) and emission likelihoods.
inline TreeModel randomTreeModel(const IntVector& parents, int k, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> positive(0.05, 1.0);
  auto distribution = [&](int length) {
    RealVector row(static_cast<std::size_t>(length));
    double total = 0.0;
    for (double& x : row) total += (x = positive(rng));
    for (double& x : row) x /= total;
    return row;
  };
  TreeModel model;
  model.parents = parents;
  model.k = k;
  model.pi = distribution(k);
  for (int i = 0; i < k; ++i) model.tseq.push_back(distribution(k));
  for (int i = 0; i < k; ++i) model.tdiv.push_back(distribution(k * k));
  for (std::size_t u = 0; u < parents.size(); ++u) {
    RealVector row(static_cast<std::size_t>(k));
    for (double& x : row) x = positive(rng);
    model.emissions.push_back(row);
  }
  return model;
}

// The transition record the drivers fill: the division matrix and its children-swapped copy.
inline quillon::transitionMatrices transitionsOf(const TreeModel& model) {
  const IntVector perm = pairPermutationTable(model.k);
  Matrix swapped = model.tdiv;
  for (std::size_t i = 0; i < swapped.size(); ++i) {
    for (std::size_t j = 0; j < perm.size(); ++j) swapped[i][j] = model.tdiv[i][perm[j]];
  }
  return {{model.tdiv, swapped}, {model.tseq}, {{model.pi}}};
}

inline IntVector nodeIdsOf(const TreeModel& model) {
  IntVector ids;
  for (std::size_t u = 1; u <= model.parents.size(); ++u) ids.push_back(static_cast<int>(u));
  return ids;
}

// The graph the drivers build for this tree (logDomainSeed 0 for sum-product, 1 for max-sum).
inline quillon::factorGraph graphOf(const TreeModel& model, int logDomainSeed) {
  quillon::factorGraph graph;
  quillon::createHMT(graph, nodeIdsOf(model), model.parents, pairMarginalTable(model.k),
                     logDomainSeed, model.k, pairPermutationTable(model.k), 'c', model.emissions,
                     model.k, 0);
  return graph;
}

}  // namespace quillon_test
