// Trees and parameters for holding the flat engine against the record-based graph and against
// brute force: random lineage trees (one child below the root, at most two below any other node)
// numbered in preorder or breadth-first order and listed in id order or in a random order with
// every parent before its children; every small tree of a given size; and the flat engine's
// inputs for a TreeModel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brute_force_tree.h"
#include "graph/flat_tree.h"
#include "inference/flat_model.h"

namespace quillon_test {

enum class Numbering { kPreorder, kBreadthFirst };

// parents[u - 1] of a random tree of n >= 2 nodes. Each new node goes below an open node (the
// root until it has its child, any other node until it has two): with a per-tree probability the
// newest one, which grows long runs, otherwise any, which grows bushy trees.
inline IntVector randomParents(int n, Numbering numbering, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double chain = unit(rng);
  IntMatrix kids(static_cast<std::size_t>(n));  // shape over positions 0..n-1, 0 the root
  IntVector open = {0};
  for (int x = 1; x < n; ++x) {
    std::size_t at = open.size() - 1;
    if (unit(rng) >= chain) at = std::uniform_int_distribution<std::size_t>(0, at)(rng);
    const int p = open[at];
    kids[p].push_back(x);
    if (p == 0 || kids[p].size() == 2) open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
    open.push_back(x);
  }
  for (IntVector& k : kids) std::shuffle(k.begin(), k.end(), rng);
  // Preorder takes the next position from the back, breadth-first from the front.
  IntVector id(static_cast<std::size_t>(n), 0);
  IntVector pending = {0};
  int next = 0;
  while (!pending.empty()) {
    int x;
    if (numbering == Numbering::kPreorder) {
      x = pending.back();
      pending.pop_back();
      pending.insert(pending.end(), kids[x].rbegin(), kids[x].rend());
    } else {
      x = pending.front();
      pending.erase(pending.begin());
      pending.insert(pending.end(), kids[x].begin(), kids[x].end());
    }
    id[x] = ++next;
  }
  IntVector parents(static_cast<std::size_t>(n), 0);
  for (int p = 0; p < n; ++p) {
    for (int x : kids[p]) parents[id[x] - 1] = id[p];
  }
  return parents;
}

// The node ids in a random order that starts with the root and lists every parent before its
// children.
inline IntVector parentsFirstRows(const IntVector& parents, std::mt19937_64& rng) {
  const IntMatrix children = childrenOf(parents);
  IntVector rows;
  IntVector ready = {1};
  while (!ready.empty()) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng);
    const int u = ready[at];
    ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(at));
    rows.push_back(u);
    ready.insert(ready.end(), children[u].begin(), children[u].end());
  }
  return rows;
}

struct LineageTree {
  std::string name;   // for failure traces
  IntVector parents;  // parents[u - 1], 0 for the root
  IntVector rows;     // node ids in the caller's order, the root first
};

inline LineageTree inIdOrder(std::string name, const IntVector& parents) {
  IntVector rows(parents.size());
  std::iota(rows.begin(), rows.end(), 1);
  return {std::move(name), parents, std::move(rows)};
}

// For every size a tree in each numbering, listed once in id order and once parents first.
inline std::vector<LineageTree> randomLineageTrees(const IntVector& sizes, std::mt19937_64& rng) {
  std::vector<LineageTree> trees;
  for (int n : sizes) {
    for (Numbering numbering : {Numbering::kPreorder, Numbering::kBreadthFirst}) {
      const std::string name = std::to_string(n) + " nodes, " +
                               (numbering == Numbering::kPreorder ? "preorder" : "breadth-first");
      IntVector parents = randomParents(n, numbering, rng);
      trees.push_back(inIdOrder(name + ", id order", parents));
      trees.push_back({name + ", parents first", parents, parentsFirstRows(parents, rng)});
    }
  }
  return trees;
}

// Every tree of n >= 2 nodes numbered 1..n with parent ids below child ids, in id order.
inline std::vector<IntVector> allSmallTrees(int n) {
  std::vector<IntVector> trees;
  IntVector parents(static_cast<std::size_t>(n), 0);
  IntVector childCount(static_cast<std::size_t>(n) + 1, 0);
  auto place = [&](auto& self, int u) -> void {
    if (u > n) {
      trees.push_back(parents);
      return;
    }
    // Node 2 is the root's only child; later nodes go below node 2 or after it.
    for (int p = u == 2 ? 1 : 2; p < u; ++p) {
      if (childCount[p] == 2) continue;
      parents[u - 1] = p;
      ++childCount[p];
      self(self, u + 1);
      --childCount[p];
    }
  };
  place(place, 2);
  return trees;
}

// Every tree of 2 to 7 nodes and every eighth of the 272 trees of 8 nodes: the trees small enough
// for brute force.
inline std::vector<IntVector> bruteForceTrees() {
  std::vector<IntVector> trees;
  for (int n = 2; n <= 8; ++n) {
    const std::vector<IntVector> all = allSmallTrees(n);
    for (std::size_t i = 0; i < all.size(); i += n < 8 ? 1 : 8) trees.push_back(all[i]);
  }
  return trees;
}

enum class Parameters { kRandom, kTied, kSparse };

inline const char* nameOf(Parameters kind) {
  switch (kind) {
    case Parameters::kRandom:
      return "random";
    case Parameters::kTied:
      return "tied";
    default:
      return "sparse";
  }
}

// kRandom: randomTreeModel. kTied: uniform root distribution and transition rows with emission
// likelihoods of 0.25 or 0.5, so that many assignments share the best score. kSparse: random,
// with about a third of the emission likelihoods 0 (never a whole row).
inline TreeModel modelOf(const IntVector& parents, int k, Parameters kind, std::mt19937_64& rng) {
  TreeModel m = randomTreeModel(parents, k, rng);
  if (kind == Parameters::kTied) {
    m.pi.assign(k, 1.0 / k);
    for (RealVector& row : m.tseq) row.assign(k, 1.0 / k);
    for (RealVector& row : m.tdiv) row.assign(k * k, 1.0 / (k * k));
    std::bernoulli_distribution half(0.5);
    for (RealVector& row : m.emissions) {
      for (double& x : row) x = half(rng) ? 0.5 : 0.25;
    }
  } else if (kind == Parameters::kSparse) {
    std::bernoulli_distribution third(1.0 / 3.0);
    for (RealVector& row : m.emissions) {
      const int kept = std::uniform_int_distribution<int>(0, k - 1)(rng);
      for (int s = 0; s < k; ++s) {
        if (s != kept && third(rng)) row[s] = 0.0;
      }
    }
  }
  return m;
}

// The parent id of every row.
inline IntVector parentsInRows(const IntVector& parents, const IntVector& rows) {
  IntVector out;
  for (int u : rows) out.push_back(parents.at(u - 1));
  return out;
}

inline quillon::flatTree flatTreeOf(const LineageTree& tree) {
  return quillon::buildFlatTree(tree.rows, parentsInRows(tree.parents, tree.rows));
}

// The model as the entry points hand it to the flat engine (standard pair tables).
inline quillon::flatModel flatModelOf(const TreeModel& m) {
  return quillon::makeFlatModel({m.pi}, m.tseq, m.tdiv, pairPermutationTable(m.k),
                                pairMarginalTable(m.k));
}

// n x k emission likelihoods, row u - 1 for node u.
inline std::vector<double> flatEmissionsOf(const TreeModel& m) {
  std::vector<double> e;
  for (const RealVector& row : m.emissions) e.insert(e.end(), row.begin(), row.end());
  return e;
}

// The record graph built from the tree's rows (logDomainSeed 0 for sum-product, 1 for max-sum).
inline quillon::factorGraph graphInRows(const TreeModel& m, const IntVector& rows,
                                        int logDomainSeed) {
  quillon::factorGraph graph;
  quillon::createHMT(graph, rows, parentsInRows(m.parents, rows), pairMarginalTable(m.k),
                     logDomainSeed, m.k, pairPermutationTable(m.k), 'c', m.emissions, m.k, 0);
  return graph;
}

}  // namespace quillon_test
