// Posteriors read off a sum-product run, against sums over every joint assignment of states.
#include "learning/posteriors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "inference/sum_product.h"
#include "test_support.h"
#include "training_fixture.h"

namespace quillon {
namespace {

using quillon_test::bruteForce;
using quillon_test::BruteForceResult;
using quillon_test::childrenOf;
using quillon_test::TreeModel;

void expectNear(const RealVector& actual, const RealVector& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(quillon_test::nearRel(actual[i], expected[i]))
        << "entry " << i << ": " << actual[i] << " vs " << expected[i];
  }
}

struct TreeCase {
  const char* name;
  IntVector parents;
  int k;
};

// Chains, divisions with leaf and non-leaf children, nested divisions.
const TreeCase kTrees[] = {
    {"chain", {0, 1, 2}, 3},
    {"division into leaves", {0, 1, 2, 2}, 2},
    {"division then chain", {0, 1, 2, 2, 4}, 3},
    {"nested divisions", {0, 1, 2, 2, 3, 3, 4, 7}, 2},
    {"division below chain", {0, 1, 2, 3, 3, 5, 5}, 3},
};

class PosteriorsTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(PosteriorsTest, MatchBruteForceMarginals) {
  const TreeCase& tc = GetParam();
  std::mt19937_64 rng = quillon_test::seededEngine(tc.name);
  const TreeModel model = quillon_test::randomTreeModel(tc.parents, tc.k, rng);
  const BruteForceResult exact = bruteForce(model);
  const factorGraph built = quillon_test::graphOf(model, 0);
  const factorGraph g =
      sumProductAlgorithm(built, built.leafIds, {1}, quillon_test::transitionsOf(model));
  const int n = static_cast<int>(tc.parents.size());
  const int k = tc.k;
  const IntMatrix children = childrenOf(tc.parents);

  const Matrix nodes = calculateYpsilon(g, model.emissions, n);
  ASSERT_EQ(nodes.size(), static_cast<std::size_t>(n) + 1);
  EXPECT_TRUE(nodes[n].empty());
  for (int u = 1; u <= n; ++u) {
    SCOPED_TRACE(u);
    expectNear(nodes[u - 1], exact.nodeMarginals[u - 1]);
  }

  const Array3 seq = calculateEijSeq(g, model.tseq, model.emissions, n);
  ASSERT_EQ(seq.size(), static_cast<std::size_t>(n) + 1);
  EXPECT_TRUE(seq[0].empty());
  for (int v = 1; v <= n; ++v) {
    SCOPED_TRACE(v);
    if (children[v].size() != 1) {
      EXPECT_TRUE(seq[v].empty());
      continue;
    }
    const Matrix& expected = exact.seqPairMarginals.at(children[v][0]);
    ASSERT_EQ(seq[v].size(), static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) expectNear(seq[v][i], expected[i]);
  }

  // A shuffled pair table, with the division matrix's columns in the same order: column m of
  // each posterior belongs to the pair in row m.
  IntMatrix pairs = quillon_test::pairTableOf(k);
  std::shuffle(pairs.begin(), pairs.end(), rng);
  Matrix t(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) {
    for (const IntVector& pair : pairs)
      t[i].push_back(model.tdiv[i][(pair[0] - 1) * k + pair[1] - 1]);
  }
  const Array3 div = calculateEijDiv(g, t, model.emissions, pairs, n, k, k * k);
  std::size_t next = 0;
  for (int v = 1; v <= n; ++v) {
    if (children[v].size() != 2) continue;
    SCOPED_TRACE(v);
    ASSERT_LT(next, div.size());
    const Matrix& expected = exact.divPairMarginals.at(v);
    const Matrix& actual = div[next++];
    ASSERT_EQ(actual.size(), static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
      ASSERT_EQ(actual[i].size(), pairs.size());
      for (std::size_t m = 0; m < pairs.size(); ++m) {
        const double want = expected[i][(pairs[m][0] - 1) * k + pairs[m][1] - 1];
        EXPECT_TRUE(quillon_test::nearRel(actual[i][m], want)) << i << "," << m;
      }
    }
  }
  EXPECT_EQ(next, div.size());
}

INSTANTIATE_TEST_SUITE_P(SmallTrees, PosteriorsTest, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(Posteriors, EdgeSizesAndFailures) {
  std::mt19937_64 rng = quillon_test::seededEngine("Posteriors.EdgeSizesAndFailures");
  const TreeModel model = quillon_test::randomTreeModel({0, 1}, 2, rng);
  const factorGraph built = quillon_test::graphOf(model, 0);
  const IntMatrix pairs = quillon_test::pairTableOf(2);

  EXPECT_THROW(calculateYpsilon(factorGraph{}, model.emissions, 2), std::out_of_range);
  EXPECT_THROW(calculateEijSeq(built, Matrix{}, model.emissions, 2), std::out_of_range);
  EXPECT_EQ(calculateEijSeq(built, model.tseq, model.emissions, 0).size(), 1u);
  EXPECT_TRUE(calculateEijDiv(built, model.tdiv, model.emissions, pairs, 0, 2, 4).empty());
  // Without a sum-product run the messages the posteriors need are missing.
  EXPECT_THROW(calculateYpsilon(built, model.emissions, 2), std::out_of_range);
  EXPECT_THROW(calculateEijSeq(built, model.tseq, model.emissions, 2), std::out_of_range);
}

TEST(Posteriors, ZeroLikelihoodGivesNaN) {
  std::mt19937_64 rng = quillon_test::seededEngine("Posteriors.ZeroLikelihoodGivesNaN");
  TreeModel model = quillon_test::randomTreeModel({0, 1, 2, 2}, 2, rng);
  model.emissions[3] = {0.0, 0.0};
  const factorGraph built = quillon_test::graphOf(model, 0);
  const factorGraph g =
      sumProductAlgorithm(built, built.leafIds, {1}, quillon_test::transitionsOf(model));
  const Array3 div =
      calculateEijDiv(g, model.tdiv, model.emissions, quillon_test::pairTableOf(2), 4, 2, 4);
  ASSERT_EQ(div.size(), 1u);
  EXPECT_TRUE(std::isnan(div[0][0][0]));
}

}  // namespace
}  // namespace quillon
