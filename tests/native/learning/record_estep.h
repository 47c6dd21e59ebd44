// The record-based E-step (treeEStep: calculateYpsilon, calculateEijSeq and calculateEijDiv on
// the sum-product graph) laid out as the flat E-step's sums, for exact comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "learning/flat_estep.h"
#include "learning/tree_estep.h"
#include "lineage_trees.h"
#include "training_fixture.h"

namespace quillon_test {

// Training inputs of trees in their rows, with the standard pair tables for k states.
struct TreeSet {
  std::vector<quillon::nodeIndices> nodeIds;
  std::vector<quillon::parentIndices> parentIds;
  IntMatrix pairMarginalIndex;
  IntMatrix pairTable;
  IntVector pairPermutation;

  TreeSet(const std::vector<LineageTree>& trees, int k)
      : pairMarginalIndex(pairMarginalTable(k)),
        pairTable(pairTableOf(k)),
        pairPermutation(pairPermutationTable(k)) {
    for (const LineageTree& tree : trees) {
      nodeIds.push_back({tree.rows});
      parentIds.push_back({parentsInRows(tree.parents, tree.rows)});
    }
  }
  quillon::trainingTrees view() const {
    return {nodeIds, parentIds, pairMarginalIndex, pairTable, pairPermutation, 'c'};
  }
};

inline quillon::modelTransitions transitionsOfModel(const TreeModel& m) {
  return {{m.pi}, m.tseq, m.tdiv};
}

// An E-step's results in the flat layout as plain arrays: posteriors n x k, the sequential (k x k)
// and division (k x c) pair posteriors summed over the tree.
struct EStepValues {
  double logLikelihood = 0.0;
  std::vector<double> posteriors;
  std::vector<double> sequential;
  std::vector<double> division;
};

inline EStepValues valuesOf(const quillon::treeEStepSums& r) {
  return {r.logLikelihood,
          {r.posteriors.begin(), r.posteriors.end()},
          {r.sequential.begin(), r.sequential.end()},
          {r.division.begin(), r.division.end()}};
}

// The record E-step of tree `tree`, its pair posteriors summed in node order from 0.0.
inline EStepValues recordValues(const TreeSet& set, int tree, const Matrix& emissions,
                                const quillon::modelTransitions& model) {
  const quillon::treeEStepResult r = quillon::treeEStep(set.view(), tree, emissions, model);
  const std::size_t k = model.transMatSeq.size();
  const std::size_t c = k * k;
  EStepValues out;
  out.logLikelihood = r.logLikelihood;
  for (std::size_t v = 0; v < emissions.size(); ++v) {
    const RealVector& row = r.nodePosteriors.prob.at(v);
    out.posteriors.insert(out.posteriors.end(), row.begin(), row.end());
  }
  out.sequential.assign(k * k, 0.0);
  for (const Matrix& x : r.sequentialPosteriors.prob) {
    if (x.empty()) continue;
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j < k; ++j) out.sequential[i * k + j] += x.at(i).at(j);
    }
  }
  out.division.assign(k * c, 0.0);
  for (const Matrix& x : r.divisionPosteriors.prob) {
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t m = 0; m < c; ++m) out.division[i * c + m] += x.at(i).at(m);
    }
  }
  return out;
}

inline EStepValues recordValues(const TreeModel& m, const LineageTree& tree) {
  return recordValues(TreeSet({tree}, m.k), 0, m.emissions, transitionsOfModel(m));
}

// Equal to the last bit (a NaN to a NaN of the same bits), or the first entry that is not.
inline ::testing::AssertionResult sameValues(const char* what, const std::vector<double>& actual,
                                             const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << what << ": " << actual.size() << " values, " << expected.size() << " expected";
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::memcmp(&actual[i], &expected[i], sizeof(double)) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%s[%zu]: %.17g, expected %.17g", what, i, actual[i],
                    expected[i]);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// withPairs: the pair sums are compared too.
inline void expectSameValues(const EStepValues& actual, const EStepValues& expected,
                             bool withPairs = true) {
  EXPECT_EQ(actual.logLikelihood, expected.logLikelihood);
  EXPECT_TRUE(sameValues("posteriors", actual.posteriors, expected.posteriors));
  if (!withPairs) return;
  EXPECT_TRUE(sameValues("sequential sums", actual.sequential, expected.sequential));
  EXPECT_TRUE(sameValues("division sums", actual.division, expected.division));
}

}  // namespace quillon_test
