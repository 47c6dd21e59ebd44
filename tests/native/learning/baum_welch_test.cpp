// Both Baum-Welch drivers: log-likelihoods against brute force, skipped trees, the stop rule, the
// progress text, and the same results on any number of threads.
#include "learning/baum_welch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "emission/reference_normal.h"
#include "lineage_trees.h"
#include "numeric/numeric_error.h"
#include "record_estep.h"
#include "test_support.h"
#include "training_fixture.h"

namespace quillon {
namespace {

using quillon_test::bruteForce;
using quillon_test::nearRel;
using quillon_test::TrainingTrees;
using quillon_test::TreeModel;

// Trees used throughout: a chain, a division into leaves, a division followed by a chain.
const std::vector<IntVector> kShapes{{0, 1, 2}, {0, 1, 2, 2}, {0, 1, 2, 2, 4}};

// k rows, each a random distribution over m symbols.
Matrix randomTable(int k, int m, std::mt19937_64& rng) {
  Matrix table;
  // A one-node tree over m states is drawn just for its root distribution, which serves as one row
  // of the table.
  for (int s = 0; s < k; ++s) table.push_back(quillon_test::randomTreeModel({0}, m, rng).pi);
  return table;
}

std::vector<IntVector> randomCodes(const std::vector<IntVector>& parents, int m,
                                   std::mt19937_64& rng) {
  // Codes run from 1 to m, both ends included, so users subtract 1 to get a column.
  std::uniform_int_distribution<int> code(1, m);
  std::vector<IntVector> codes;
  for (const IntVector& p : parents) {
    IntVector c(p.size());
    for (int& x : c) x = code(rng);
    codes.push_back(c);
  }
  return codes;
}

TreeModel modelOf(const TrainingTrees& t, const IntVector& parents, const Matrix& emissions) {
  // The driver's initial matrix has several rows, but row 0 alone is the root distribution.
  return {parents, t.k, t.initProb[0], t.transMatSeq, t.transMatDiv, emissions};
}

Matrix discreteEmissions(const IntVector& codes, const Matrix& table) {
  Matrix e;
  // Turns a table of states by symbols into one row per node with one value per state. Codes {2,
  // 1} with table {{0.6, 0.4}, {0.3, 0.7}} give {{0.4, 0.7}, {0.6, 0.3}}.
  for (int c : codes) {
    RealVector row;
    for (const RealVector& state : table) row.push_back(state[c - 1]);
    e.push_back(row);
  }
  return e;
}

// One EM step computed from brute-force marginals, for comparison with the driver's second E-step.
TrainingTrees reestimatedByBruteForce(const TrainingTrees& t, const std::vector<IntVector>& codes,
                                      Matrix& table) {
  const int k = t.k;
  TrainingTrees next = t;
  RealVector pi(k, 0.0);
  // A division row has k * k columns, one for each pair of daughter states, and is normalised over
  // all of them together.
  Matrix seq(k, RealVector(k, 0.0)), div(k, RealVector(k * k, 0.0));
  // One column more than the table passed in, like the table the driver returns. No code reaches
  // it, so it stays zero.
  Matrix counts(k, RealVector(table[0].size() + 1, 0.0));
  RealVector mass(k, 0.0);
  for (std::size_t tree = 0; tree < t.parents.size(); ++tree) {
    // Marginals are taken under the old parameters for all trees. The caller's table must
    // therefore stay untouched until the loop is over.
    const auto exact =
        bruteForce(modelOf(t, t.parents[tree], discreteEmissions(codes[tree], table)));
    // Expected counts are pooled over the trees before any division, so a tree with more
    // transitions weighs more in the transition rows.
    for (int s = 0; s < k; ++s) pi[s] += exact.nodeMarginals[0][s];
    for (const auto& entry : exact.seqPairMarginals)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) seq[i][j] += entry.second[i][j];
    for (const auto& entry : exact.divPairMarginals)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k * k; ++j) div[i][j] += entry.second[i][j];
    for (std::size_t u = 0; u < codes[tree].size(); ++u)
      for (int s = 0; s < k; ++s) {
        // The column gathers the posterior mass of state s on nodes showing that symbol, and
        // mass[s] gathers it over all nodes. If nodes with codes 1, 2, 1 have marginals 0.5, 0.5
        // and 1, the counts are {1.5, 0.5}, the mass is 2 and the row becomes {0.75, 0.25}.
        counts[s][codes[tree][u] - 1] += exact.nodeMarginals[u][s];
        mass[s] += exact.nodeMarginals[u][s];
      }
  }
  auto normalise = [](RealVector& row) {
    double total = 0.0;
    for (double x : row) total += x;
    // A row without any mass stays all zero instead of turning into NaN.
    if (total != 0.0)
      for (double& x : row) x /= total;
  };
  normalise(pi);
  for (RealVector& row : seq) normalise(row);
  for (RealVector& row : div) normalise(row);
  for (int s = 0; s < k; ++s)
    for (double& x : counts[s]) x /= mass[s];
  // The other rows keep their input values, as the driver's do.
  next.initProb[0] = pi;
  next.transMatSeq = seq;
  next.transMatDiv = div;
  // Overwrites the caller's table, so anything that needs the old one has to be computed before
  // this call.
  table = counts;
  return next;
}

double bruteForceLogLikelihood(const TrainingTrees& t, const std::vector<IntVector>& codes,
                               const Matrix& table) {
  double total = 0.0;
  for (std::size_t tree = 0; tree < t.parents.size(); ++tree) {
    // The trees are independent, so their log-likelihoods add up.
    total += std::log(
        bruteForce(modelOf(t, t.parents[tree], discreteEmissions(codes[tree], table))).likelihood);
  }
  return total;
}

TEST(DiscreteBaumWelch, FirstTwoEStepsMatchBruteForce) {
  std::mt19937_64 rng =
      quillon_test::seededEngine("DiscreteBaumWelch.FirstTwoEStepsMatchBruteForce");
  for (int k : {2, 3}) {
    SCOPED_TRACE(k);
    const TrainingTrees t = quillon_test::randomTrainingTrees(kShapes, k, rng);
    const std::vector<IntVector> codes = randomCodes(kShapes, 3, rng);
    Matrix table = randomTable(k, 3, rng);
    const outputD out = quillon_test::trainDiscrete(t, codes, table);
    ASSERT_GE(out.loglik.size(), 2u);
    for (std::size_t tree = 0; tree < kShapes.size(); ++tree) {
      const double expected = std::log(
          bruteForce(modelOf(t, kShapes[tree], discreteEmissions(codes[tree], table))).likelihood);
      // The first E-step runs on the parameters passed in, which is why the untouched table gives
      // the expected value.
      EXPECT_TRUE(nearRel(out.loglikTrees[0][tree], expected, 1e-9));
    }
    // Has to come before the re-estimation below, which replaces the table in place; the second
    // total is then computed from the new parameters and table.
    EXPECT_TRUE(nearRel(out.loglik[0], bruteForceLogLikelihood(t, codes, table), 1e-9));
    const TrainingTrees next = reestimatedByBruteForce(t, codes, table);
    EXPECT_TRUE(nearRel(out.loglik[1], bruteForceLogLikelihood(next, codes, table), 1e-9));
    // The rows below the root distribution are carried along unchanged.
    for (int r = 1; r < k; ++r) EXPECT_EQ(out.initProb[r], t.initProb[r]);
  }
}

TEST(GaussianBaumWelch, FirstEStepMatchesBruteForce) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianBaumWelch.FirstEStepMatchesBruteForce");
  const int k = 2, d = 2;
  const TrainingTrees t = quillon_test::randomTrainingTrees(kShapes, k, rng);
  const auto [mu, sigma] = quillon_test::randomGaussianParameters(k, d, rng);
  std::vector<Matrix> obs;
  double total = 0.0;
  std::vector<double> expected;
  for (const IntVector& p : kShapes) {
    // Fills both dimensions with the same draw; the next line gives the second its own. Rows are
    // dimensions and columns are nodes.
    Matrix o(d, quillon_test::randomVector(static_cast<int>(p.size()), rng));
    o[1] = quillon_test::randomVector(static_cast<int>(p.size()), rng);
    Matrix e;
    for (std::size_t u = 0; u < p.size(); ++u) {
      RealVector row;
      for (int s = 0; s < k; ++s)
        row.push_back(
            quillon_test::referenceDensity({o[0][u], o[1][u]}, {mu[0][s], mu[1][s]}, sigma[s]));
      e.push_back(row);
    }
    expected.push_back(std::log(bruteForce(modelOf(t, p, e)).likelihood));
    total += expected.back();
    obs.push_back(o);
  }
  const outputC out = quillon_test::trainGaussian(t, obs, mu, sigma);
  ASSERT_GE(out.loglik.size(), 2u);
  // The loop stops after at most 32 E-steps, and each adds one total and one row of tree values.
  EXPECT_LE(out.loglik.size(), 32u);
  for (std::size_t tree = 0; tree < kShapes.size(); ++tree) {
    EXPECT_TRUE(nearRel(out.loglikTrees[0][tree], expected[tree], 1e-9));
  }
  EXPECT_TRUE(nearRel(out.loglik[0], total, 1e-9));
  EXPECT_EQ(out.loglikTrees.size(), out.loglik.size());
  EXPECT_EQ(out.mu.size(), static_cast<std::size_t>(d));
  EXPECT_EQ(out.sigma.size(), static_cast<std::size_t>(k));
}

void append(RealVector& out, const Matrix& m) {
  // Rows are joined in order and the shape is lost, so a comparison relies on both results being
  // flattened the same way.
  for (const RealVector& row : m) out.insert(out.end(), row.begin(), row.end());
}

// Every value a driver returns, one after the other, and each tree's first log-likelihood.
struct Trained {
  RealVector values;
  RealVector firstTreeLoglik;
};

Trained trainedOf(const outputD& out) {
  // at(0) throws if the run recorded no E-step at all.
  Trained t{out.loglik, out.loglikTrees.at(0)};
  for (const Matrix* m :
       {&out.transMatSeq, &out.transMatDiv, &out.initProb, &out.loglikTrees, &out.emission}) {
    append(t.values, *m);
  }
  return t;
}

Trained trainedOf(const outputC& out) {
  Trained t{out.loglik, out.loglikTrees.at(0)};
  for (const Matrix* m :
       {&out.transMatSeq, &out.transMatDiv, &out.initProb, &out.loglikTrees, &out.mu}) {
    append(t.values, *m);
  }
  // Handled apart from the others because it is a list of matrices, one for each state.
  for (const Matrix& m : out.sigma) append(t.values, m);
  return t;
}

// A forest of single nodes, roots with two daughters (both fail the shape test), a chain and
// random lineage trees, trained on 1, 2 and 4 threads: the same values to the last bit, and every
// scored tree's first log-likelihood the one it gets trained alone. One Gaussian tree has no
// measurements, so it is skipped too.
TEST(BaumWelch, ManyTreesGiveTheOneThreadResultsOnEveryThreadCount) {
  std::mt19937_64 rng =
      quillon_test::seededEngine("BaumWelch.ManyTreesGiveTheOneThreadResultsOnEveryThreadCount");
  const int k = 2, d = 2, m = 3;
  std::vector<IntVector> parents = {{0}, {0, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (int n : {2, 3, 5, 8, 13, 21, 34, 55}) {
    // Each size comes in both numberings, so the forest has 3 + 8 * 2 = 19 trees.
    for (auto numbering :
         {quillon_test::Numbering::kPreorder, quillon_test::Numbering::kBreadthFirst}) {
      parents.push_back(quillon_test::randomParents(n, numbering, rng));
    }
  }
  // Index 6 is the second tree with three nodes: three fixed trees come first, then two of size 2,
  // then the first of size 3. The discrete driver still scores it, because its codes are separate
  // from the measurements.
  const std::size_t unmeasured = 6;
  const quillon_test::TrainingTrees forest = quillon_test::randomTrainingTrees(parents, k, rng);
  const std::vector<IntVector> codes = randomCodes(parents, m, rng);
  const Matrix table = randomTable(k, m, rng);
  const quillon_test::GaussianParameters gauss = quillon_test::randomGaussianParameters(k, d, rng);
  std::vector<Matrix> obs;
  for (std::size_t t = 0; t < parents.size(); ++t) {
    const int n = static_cast<int>(parents[t].size());
    obs.push_back(t == unmeasured ? Matrix{}
                                  : Matrix{quillon_test::randomVector(n, rng),
                                           quillon_test::randomVector(n, rng)});
  }
  // Trees `trees` of the forest, with their measurements.
  auto treesOf = [&](const std::vector<std::size_t>& trees) {
    // The copy keeps the forest's starting parameters, so a subset is trained from the same point
    // as the whole.
    quillon_test::TrainingTrees t = forest;
    t.parents.clear();
    for (std::size_t i : trees) t.parents.push_back(parents[i]);
    return t;
  };
  auto discrete = [&](const std::vector<std::size_t>& trees) {
    std::vector<IntVector> c;
    for (std::size_t i : trees) c.push_back(codes[i]);
    return trainedOf(quillon_test::trainDiscrete(treesOf(trees), c, table));
  };
  auto gaussian = [&](const std::vector<std::size_t>& trees) {
    std::vector<Matrix> o;
    for (std::size_t i : trees) o.push_back(obs[i]);
    return trainedOf(quillon_test::trainGaussian(treesOf(trees), o, gauss.mu, gauss.sigma));
  };
  struct Case {
    const char* name;
    // The two lambdas have different types; std::function lets them share one list.
    std::function<Trained(const std::vector<std::size_t>&)> train;
  };
  std::vector<std::size_t> all(parents.size());
  for (std::size_t t = 0; t < all.size(); ++t) all[t] = t;
  for (const Case& c : {Case{"discrete", discrete}, Case{"Gaussian", gaussian}}) {
    SCOPED_TRACE(c.name);
    // Run inside a lambda called on the spot, so that the one-thread scope ends before the runs
    // with 2 and 4 threads open theirs.
    const Trained expected = [&] {
      const quillon_test::ThreadCountScope scope(1);
      return c.train(all);
    }();
    for (int threads : {2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const quillon_test::ThreadCountScope scope(threads);
      // Skipped trees leave NaN in the Gaussian results, and NaN never equals itself, so a plain
      // comparison of the vectors would fail even for identical runs.
      EXPECT_TRUE(quillon_test::sameValues("results", c.train(all).values, expected.values));
    }
  }
  // Every tree but the first two passes the shape test. A Gaussian fit to one small tree soon
  // meets a singular covariance, so only the discrete driver trains each alone.
  const Trained together = discrete(all);
  for (std::size_t t = 2; t < all.size(); ++t) {
    // This holds for the first E-step alone, where a tree's value depends on the common starting
    // parameters; later ones use parameters pooled over the forest. The braces make a list holding
    // index t, not a vector of t entries.
    EXPECT_EQ(together.firstTreeLoglik[t], discrete({t}).firstTreeLoglik.at(0)) << "tree " << t;
  }
}

}  // namespace
}  // namespace quillon
