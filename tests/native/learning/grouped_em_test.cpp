// Forests whose trees fall into groups, one model with a parameter set per group: every tree
// scored under its group's parameters against brute force over every hidden assignment; one
// M-step against the M-step of the brute-force marginals, pooled over all trees for the blocks
// the groups share and per group for the others; groups sharing nothing against separate fits,
// groups sharing everything against the pooled fit; and the same bits on 1, 2 and 4 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "brute_force_forest.h"
#include "interface_forest.h"
#include "learning/exact_em.h"
#include "learning/interface_decoding.h"
#include "learning/interface_passes.h"
#include "record_estep.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::emControl;
using quillon::emData;
using quillon::emModel;
using quillon::emResult;
using quillon::sharedBlocks;

// Trees, their measurements and the group of every tree.
struct groupedForest {
  std::vector<LineageTree> trees;
  // values.values[t] holds the numbers of trees[t], laid out by node: two per node for Gaussian
  // measurements, one for discrete, with NaN where a value is missing.
  quillon::measurements values;
  // Group indices count from 0 and run parallel to trees; they index the vector of emModel that
  // the passes and the brute force are given.
  std::vector<int> group;
};

// Every group once before any twice, then shuffled.
std::vector<int> treeGroups(std::size_t trees, int groups, std::mt19937_64& rng) {
  std::vector<int> out(trees);
  // Dealing the groups out in turn leaves none empty as long as there are at least as many trees
  // as groups: 7 trees and 3 groups give 0,1,2,0,1,2,0 before the shuffle.
  for (std::size_t t = 0; t < trees; ++t) out[t] = static_cast<int>(t % groups);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

groupedForest drawForest(std::vector<LineageTree> trees, int groups, Measurements kind,
                         std::mt19937_64& rng) {
  groupedForest f;
  // The measurements and the groups are both drawn from the trees passed in, so the move into
  // f.trees has to stay last. Swapping the two draws would change every forest a seed produces.
  f.values = drawMeasurements(trees, kind, 0.3, rng);
  f.group = treeGroups(trees.size(), groups, rng);
  f.trees = std::move(trees);
  return f;
}

emData dataOf(const groupedForest& f, Measurements kind, int k) {
  emData data = forestData(f.trees, kind, f.values, k);
  // forestData leaves the group labels unset, which the separate fits rely on, so a grouped forest
  // gets its labels here.
  data.group = f.group;
  return data;
}

// The trees of one group alone, as a forest of its own.
emData groupAlone(const groupedForest& f, int group, Measurements kind, int k) {
  std::vector<LineageTree> trees;
  quillon::measurements values;
  // The width cannot be read back from the values: a discrete node stores one number while the
  // width is the number of symbols.
  values.width = f.values.width;
  for (std::size_t t = 0; t < f.trees.size(); ++t) {
    // Trees keep their relative order, and the comparison of log likelihoods per tree counts on it
    // to pair a tree with its place in the separate fit.
    if (f.group[t] != group) continue;
    trees.push_back(f.trees[t]);
    values.values.push_back(f.values.values[t]);
  }
  return forestData(trees, kind, values, k);
}

// log f of node v of a tree with values x under state st of the emission parameters.
double nodeLog(Measurements kind, int k, const std::vector<double>& emission,
               const quillon::scratchArray<double>& x, std::size_t v, std::size_t st) {
  if (kind == Measurements::kGaussian) {
    // Gaussian parameters are k pairs of means followed by k row-major 2x2 covariances. With k =
    // 3, state 1 has its means from index 2 and its covariance from index 3 * 2 + 1 * 4 = 10.
    return normalLogDensity(x.data() + v * kEmComponents, emission.data() + st * kEmComponents,
                            emission.data() + k * kEmComponents + st * 4);
  }
  // A missing symbol contributes a factor of 1 in every state, so the node still takes part in the
  // transitions but says nothing about its state.
  if (std::isnan(x[v])) return 0.0;
  // Symbols count from 1 and the rows from 0: symbol 2 under state 1 is entry 1 * 3 + 2 - 1 = 4.
  return std::log(emission[st * kEmSymbols + static_cast<std::size_t>(x[v]) - 1]);
}

// Tree t under its group's parameters.
TreeModel treeUnderItsGroup(const groupedForest& f, const std::vector<emModel>& groups,
                            Measurements kind, int k, std::size_t t) {
  const emModel& m = groups[static_cast<std::size_t>(f.group[t])];
  return treeModelOf(f.trees[t], m, k, [&](std::size_t v, std::size_t st) {
    return nodeLog(kind, k, m.emission, f.values.values[t], v, st);
  });
}

std::vector<BruteForceResult> exactForest(const groupedForest& f,
                                          const std::vector<emModel>& groups, Measurements kind,
                                          int k) {
  std::vector<BruteForceResult> out;
  for (std::size_t t = 0; t < f.trees.size(); ++t) {
    // Results are kept in forest order, so exact[t] belongs to f.trees[t] wherever the two are
    // used together.
    out.push_back(bruteForce(treeUnderItsGroup(f, groups, kind, k, t)));
  }
  return out;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tol,
                const std::string& what) {
  // A size mismatch leaves this helper before the loop can read past the shorter vector; the
  // calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is relative above 1 and absolute below it: with tol 1e-12, an expected 5
    // allows 5e-12 and an expected 0.01 allows 1e-12.
    EXPECT_NEAR(actual[i], expected[i], tol * std::max(1.0, std::fabs(expected[i])))
        << what << "[" << i << "]";
  }
}

// The decoded states are a most probable assignment (ties to rounding are left open).
void expectDecodedAsBruteForce(const groupedForest& f, const std::vector<emModel>& groups,
                               Measurements kind, int k,
                               const std::vector<BruteForceResult>& exact) {
  const std::vector<quillon::decodedTree> decoded =
      quillon::interfaceDecode(dataOf(f, kind, k), groups);
  for (std::size_t t = 0; t < f.trees.size(); ++t) {
    const TreeModel m = treeUnderItsGroup(f, groups, kind, k, t);
    const quillon::scratchArray<int>& path = decoded[t].path;
    IntVector states(m.parents.size());
    // The path is a flat list of rows of four integers, of which only the first two are read: the
    // node and its state, both counted from 1. A row starting 3, 2 sets states[2] to 1.
    for (std::size_t row = 0; row + 3 < path.size(); row += 4) {
      states[static_cast<std::size_t>(path[row] - 1)] = path[row + 1] - 1;
    }
    // The probability of the decoded assignment is compared, not the assignment itself, so either
    // of two equally probable paths passes.
    EXPECT_PRED3(nearRel, jointProbability(m, childrenOf(m.parents), states),
                 exact[t].bestProbability, 1e-10)
        << f.trees[t].name;
  }
}

struct passCase {
  Measurements kind;
  int k;
  int groups;
};

TEST(GroupedPasses, EveryTreeScoresAndDecodesUnderItsGroupsParametersAsBruteForce) {
  auto rng =
      seededEngine("GroupedPasses.EveryTreeScoresAndDecodesUnderItsGroupsParametersAsBruteForce");
  // The number of states and of groups differ in the discrete cases, so an index that confuses the
  // two cannot go unnoticed there. One engine runs through all the cases, so inserting or
  // reordering them changes the draws of the later ones.
  const passCase cases[] = {{Measurements::kGaussian, 2, 2},
                            {Measurements::kGaussian, 3, 3},
                            {Measurements::kDiscrete, 3, 2},
                            {Measurements::kDiscrete, 2, 3}};
  for (const passCase& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.kind)) + ", " + std::to_string(c.k) + " states, " +
                 std::to_string(c.groups) + " groups");
    // The trees stay small because the brute force visits every assignment: the chain of 8 nodes
    // with 3 states already has 3^8 = 6561. The three fixed shapes alone are enough to give each
    // of up to three groups a tree.
    const groupedForest f = drawForest(mixedShapes({4, 6, 8}, rng), c.groups, c.kind, rng);
    std::vector<emModel> groups;
    for (int g = 0; g < c.groups; ++g) groups.push_back(randomParameters(c.k, c.kind, rng));
    const emData data = dataOf(f, c.kind, c.k);
    const std::vector<BruteForceResult> exact = exactForest(f, groups, c.kind, c.k);
    expectMatchesBruteForce(f.trees, data, groups, exact);
    expectDecodedAsBruteForce(f, groups, c.kind, c.k, exact);
  }
}

// Random parameters of k states whose last two states are far likelier than the others, in
// every row of init, seq and div, so that the best assignments use them.
emModel favouringLastStates(int k, std::mt19937_64& rng) {
  emModel m = randomParameters(k, Measurements::kDiscrete, rng);
  const std::size_t kk = static_cast<std::size_t>(k);
  // Scales the chosen entries of each row by 100 and divides the row by its new sum. A row 0.2,
  // 0.3, 0.5 whose last two entries are chosen becomes 0.2, 30, 50 over 80.2, about 0.002, 0.374,
  // 0.623.
  auto favour = [kk](std::vector<double>& rows, std::size_t width, auto last) {
    for (std::size_t r = 0; r < rows.size() / width; ++r) {
      double total = 0.0;
      for (std::size_t j = 0; j < width; ++j) {
        double& x = rows[r * width + j];
        if (last(j)) x *= 100.0;
        total += x;
      }
      for (std::size_t j = 0; j < width; ++j) rows[r * width + j] /= total;
    }
  };
  // Written as a sum because st is unsigned: kk - 2 would wrap around for a single state.
  auto lastState = [kk](std::size_t st) { return st + 2 >= kk; };
  favour(m.init, kk, lastState);
  favour(m.seq, kk, lastState);
  // A division row is indexed by first daughter * k + second daughter, so dividing by k recovers
  // the first daughter, and only that one is favoured. For 17 states the favoured pairs run from
  // 15 * 17 = 255 to 288.
  favour(m.div, kk * kk, [&](std::size_t pair) { return lastState(pair / kk); });
  return m;
}

// With 17 states the 289 pairs of a division no longer fit the decoding's byte-wide tables; the
// best pairs here have indices above 255.
TEST(GroupedPasses, DecodesAsBruteForceWithMorePairsThanFitAByte) {
  auto rng = seededEngine("GroupedPasses.DecodesAsBruteForceWithMorePairsThanFitAByte");
  // The smallest number of states whose square exceeds 256. Five nodes then have 17^5 = 1419857
  // assignments, which is why the trees here are so small.
  const int k = 17;
  std::vector<LineageTree> trees;
  for (const IntVector& parents : allSmallTrees(5)) trees.push_back(inIdOrder("5 nodes", parents));
  // A lone root has no transition, so its decoding rests on init and the emission alone.
  trees.push_back(inIdOrder("single node", {0}));
  const groupedForest f = drawForest(trees, 2, Measurements::kDiscrete, rng);
  const std::vector<emModel> groups = {favouringLastStates(k, rng), favouringLastStates(k, rng)};
  expectDecodedAsBruteForce(f, groups, Measurements::kDiscrete, k,
                            exactForest(f, groups, Measurements::kDiscrete, k));
}

// The trees whose sums make the estimate of a block for group g: all, or the group's own.
std::vector<std::size_t> poolOf(const groupedForest& f, bool shared, int g) {
  // Returns indices into f.trees and into the brute-force results. With groups 0, 1, 0, group 0
  // gets trees 0 and 2 when the block is its own and trees 0, 1 and 2 when it is shared.
  std::vector<std::size_t> out;
  for (std::size_t t = 0; t < f.trees.size(); ++t) {
    if (shared || f.group[t] == g) out.push_back(t);
  }
  return out;
}

// Rows of `width` normalised; a row without any weight keeps the previous one.
void normaliseRows(std::vector<double>& x, const std::vector<double>& previous, std::size_t width) {
  for (std::size_t r = 0; r * width < x.size(); ++r) {
    double total = 0.0;
    for (std::size_t j = 0; j < width; ++j) total += x[r * width + j];
    for (std::size_t j = 0; j < width; ++j) {
      // The row's total is complete before any entry is overwritten. A row 2, 6 becomes 0.25,
      // 0.75; a row 0, 0 takes the previous values where a division would give NaN.
      x[r * width + j] = total > 0.0 ? x[r * width + j] / total : previous[r * width + j];
    }
  }
}

// The root, sequential and division probabilities from the brute-force marginals of the trees.
void transitionStep(const std::vector<BruteForceResult>& exact,
                    const std::vector<std::size_t>& trees, std::size_t k,
                    quillon::divisionModel division, const sharedBlocks& which, emModel& out) {
  // All three blocks are summed on every call and `which` decides only what is written to out. The
  // caller asks for one block at a time because each may have its own pool of trees.
  std::vector<double> init(k, 0.0), seq(k * k, 0.0), div(k * k * k, 0.0);
  for (std::size_t t : trees) {
    // Node 0 is taken as the root, so the trees must be numbered with the root first.
    for (std::size_t a = 0; a < k; ++a) init[a] += exact[t].nodeMarginals[0][a];
    // Each pair table is indexed by the parent's state and then the child's; the child it is keyed
    // by does not matter, since all sequential steps share one transition matrix.
    for (const auto& [child, m] : exact[t].seqPairMarginals) {
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) seq[a * k + b] += m[a][b];
      }
    }
    for (const auto& [parent, m] : exact[t].divPairMarginals) {
      for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t q = 0; q < k * k; ++q) div[p * k * k + q] += m[p][q];
      }
    }
  }
  if (division == quillon::divisionModel::exchangeable) {
    // The counts are copied because the loop overwrites div. Counts of 3 for daughters (0, 1) and
    // 1 for (1, 0) both become 2; averaging in place would give 2 and then (1 + 2) / 2 = 1.5.
    const std::vector<double> counted = div;
    for (std::size_t p = 0; p < k; ++p) {
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) {
          div[p * k * k + a * k + b] =
              0.5 * (counted[p * k * k + a * k + b] + counted[p * k * k + b * k + a]);
        }
      }
    }
  }
  // out must still hold the previous parameters here, as rows without weight fall back on them;
  // the blocks are therefore normalised before any is written.
  normaliseRows(init, out.init, k);
  normaliseRows(seq, out.seq, k);
  normaliseRows(div, out.div, k * k);
  if (which.init) out.init = init;
  if (which.sequential) out.seq = seq;
  if (which.division) out.div = div;
}

// Each component's variance over its measured values in every tree, the ridge's scale.
std::vector<double> componentVariance(const groupedForest& f) {
  std::vector<double> out;
  for (std::size_t c = 0; c < kEmComponents; ++c) {
    std::vector<double> x;
    for (const quillon::scratchArray<double>& tree : f.values.values) {
      // Starting at c and stepping by the number of components picks out one component: c = 1
      // reads entries 1, 3, 5 and so on.
      for (std::size_t i = c; i < tree.size(); i += kEmComponents) {
        if (!std::isnan(tree[i])) x.push_back(tree[i]);
      }
    }
    double mean = 0.0, variance = 0.0;
    for (double v : x) mean += v / static_cast<double>(x.size());
    // The divisor is the number of measured values, not one less: values 1 and 3 give variance 1.
    // A component measured nowhere gives 0, as both loops then do nothing.
    for (double v : x) variance += (v - mean) * (v - mean) / static_cast<double>(x.size());
    out.push_back(variance);
  }
  return out;
}

// New means and covariances from the node posteriors of the trees: each measurement completed by
// its conditional expectation under the old parameters, whose conditional covariance is added to
// the scatter, plus the ridge times each component's variance over all trees.
std::vector<double> gaussianStep(const groupedForest& f, const std::vector<BruteForceResult>& exact,
                                 const std::vector<std::size_t>& trees, std::size_t k,
                                 const std::vector<double>& old, double ridge) {
  // Taken from the whole forest even when `trees` is a single group, so the ridge is the same for
  // every group whether or not the emission is shared.
  const std::vector<double> variance = componentVariance(f);
  std::vector<double> out = old;
  for (std::size_t st = 0; st < k; ++st) {
    const double* mu = old.data() + st * 2;
    const double* s = old.data() + k * 2 + st * 4;
    // One node as seen by state st: its posterior weight, its measurement with the gaps filled,
    // and the row-major conditional covariance of the filled part, which stays zero for a fully
    // measured node.
    struct completed {
      double g;
      double x[2];
      double residual[4];
    };
    std::vector<completed> nodes;
    for (std::size_t t : trees) {
      for (std::size_t v = 0; v < f.trees[t].parents.size(); ++v) {
        const double* x = f.values.values[t].data() + v * 2;
        completed n{exact[t].nodeMarginals[v][st], {x[0], x[1]}, {0.0, 0.0, 0.0, 0.0}};
        // What was measured is recorded before any gap is filled; testing n.x instead would take a
        // component filled in the first turn for a measured one in the second.
        const bool seen[2] = {!std::isnan(x[0]), !std::isnan(x[1])};
        for (int j = 0; j < 2; ++j) {
          const int i = 1 - j;
          if (seen[j]) continue;
          if (seen[i]) {
            // The regression of j on the measured i, where s[i * 3] is the variance of i. With
            // zero means, s = 2, 0.5, 0.5, 1 and a measured x[1] = 2, x[0] is filled with 0.5 / 1
            // * 2 = 1 and its residual variance is 2 - 0.25 / 1 = 1.75.
            n.x[j] = mu[j] + s[j * 2 + i] / s[i * 3] * (x[i] - mu[i]);
            n.residual[j * 3] = s[j * 3] - s[j * 2 + i] * s[j * 2 + i] / s[i * 3];
          } else {
            n.x[j] = mu[j];
            // With both components missing this branch runs twice; the residual is assigned, not
            // added, so the covariance counts once.
            for (int e = 0; e < 4; ++e) n.residual[e] = s[e];
          }
        }
        // A node without any measurement is kept as well: it enters with the old mean and
        // covariance at its full posterior weight.
        nodes.push_back(n);
      }
    }
    double w = 0.0, mean[2] = {0.0, 0.0}, scatter[4] = {0.0, 0.0, 0.0, 0.0};
    for (const completed& n : nodes) {
      w += n.g;
      for (int i = 0; i < 2; ++i) mean[i] += n.g * n.x[i];
    }
    // The scatter below is taken about the new means, so they have to be finished first. The state
    // needs some weight in the pool; the random starting parameters, which have no zero
    // probabilities, provide it once the pool has a tree.
    for (double& m : mean) m /= w;
    for (const completed& n : nodes) {
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          scatter[i * 2 + j] +=
              n.g * ((n.x[i] - mean[i]) * (n.x[j] - mean[j]) + n.residual[i * 2 + j]);
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      out[st * 2 + i] = mean[i];
      for (int j = 0; j < 2; ++j) {
        // The ridge goes on the diagonal only: 0.05 with a component variance of 4 adds 0.2 to
        // that component's variance and leaves the covariance as it is.
        out[k * 2 + st * 4 + i * 2 + j] =
            scatter[i * 2 + j] / w + (i == j ? ridge * variance[i] : 0.0);
      }
    }
  }
  return out;
}

// Symbol probabilities: the posterior weight of each symbol over that of the nodes with one.
std::vector<double> discreteStep(const groupedForest& f, const std::vector<BruteForceResult>& exact,
                                 const std::vector<std::size_t>& trees, std::size_t k) {
  std::vector<double> out(k * kEmSymbols, 0.0), seen(k, 0.0);
  for (std::size_t t : trees) {
    for (std::size_t v = 0; v < f.trees[t].parents.size(); ++v) {
      const double x = f.values.values[t][v];
      // A missing symbol counts neither in the numerator nor in seen, unlike the Gaussian step,
      // where missing values are completed.
      if (std::isnan(x)) continue;
      for (std::size_t st = 0; st < k; ++st) {
        const double g = exact[t].nodeMarginals[v][st];
        out[st * kEmSymbols + static_cast<std::size_t>(x) - 1] += g;
        seen[st] += g;
      }
    }
  }
  // i / kEmSymbols is the state of entry i, so entry 4 is divided by seen[1]. The pool must
  // contain at least one measured node for seen to be positive.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] /= seen[i / kEmSymbols];
  return out;
}

struct sharingCase {
  const char* name;
  sharedBlocks shared;
};

struct stepCase {
  Measurements kind;
  int k;
  int groups;
  quillon::divisionModel division;
};

TEST(GroupedFit, OneMStepPoolsTheBruteForceMarginalsAsTheBlocksAreShared) {
  auto rng = seededEngine("GroupedFit.OneMStepPoolsTheBruteForceMarginalsAsTheBlocksAreShared");
  // The flags stand for init, sequential, division and emission, in that order. The last two cases
  // are complements, so each block is met both shared and separate within a mixed model.
  const sharingCase sharings[] = {{"all shared", {true, true, true, true}},
                                  {"nothing shared", {false, false, false, false}},
                                  {"init and division shared", {true, false, true, false}},
                                  {"sequential and emission shared", {false, true, false, true}}};
  const stepCase steps[] = {
      {Measurements::kGaussian, 3, 2, quillon::divisionModel::exchangeable},
      {Measurements::kDiscrete, 3, 3, quillon::divisionModel::ordered},
      {Measurements::kGaussian, 2, 3, quillon::divisionModel::ordered},
  };
  for (const stepCase& c : steps) {
    const std::size_t k = static_cast<std::size_t>(c.k);
    const groupedForest f = drawForest(mixedShapes({4, 6, 8}, rng), c.groups, c.kind, rng);
    const emData data = dataOf(f, c.kind, c.k);
    for (const sharingCase& sharing : sharings) {
      SCOPED_TRACE(std::string(nameOf(c.kind)) + ", " + std::to_string(c.k) + " states, " +
                   std::to_string(c.groups) + " groups, " + sharing.name);
      const sharedBlocks& shared = sharing.shared;
      // A shared block starts the same in every group.
      std::vector<emModel> start;
      for (int g = 0; g < c.groups; ++g) {
        // The whole model is drawn even if shared blocks then replace parts of it, so the engine
        // advances alike for every kind of sharing.
        emModel m = randomParameters(c.k, c.kind, rng);
        if (g > 0) {
          if (shared.init) m.init = start[0].init;
          if (shared.sequential) m.seq = start[0].seq;
          if (shared.division) m.div = start[0].div;
          if (shared.emission) m.emission = start[0].emission;
        }
        start.push_back(m);
      }
      emControl control;
      // One iteration is a single pass under the starting parameters and a single update from it,
      // which is what the brute-force step below computes.
      control.maxIter = 1;
      control.tol = 0.0;
      control.ridge = 0.05;
      control.division = c.division;
      control.shared = shared;
      const emResult fit = quillon::fitStarts({&data}, {start}, control).front();
      ASSERT_EQ(fit.status, "ok") << fit.message;
      ASSERT_EQ(fit.iterations, 1);

      // The marginals come from the starting parameters, each tree under its own group's, even
      // where a shared block then pools them over groups.
      const std::vector<BruteForceResult> exact = exactForest(f, start, c.kind, c.k);
      for (int g = 0; g < c.groups; ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        const std::size_t at = static_cast<std::size_t>(g);
        // Starting from the group's old parameters gives transitionStep the values it keeps for
        // rows without weight.
        emModel expected = start[at];
        // Three calls, since the pools can differ: with init and division shared, those two sum
        // over every tree while the sequential block sums over group g's trees alone.
        transitionStep(exact, poolOf(f, shared.init, g), k, c.division, {true, false, false, false},
                       expected);
        transitionStep(exact, poolOf(f, shared.sequential, g), k, c.division,
                       {false, true, false, false}, expected);
        transitionStep(exact, poolOf(f, shared.division, g), k, c.division,
                       {false, false, true, false}, expected);
        const std::vector<std::size_t> pool = poolOf(f, shared.emission, g);
        // A shared emission has the same starting values in every group, so completing all the
        // trees with group g's old parameters is exact for the other groups' trees too.
        expected.emission = c.kind == Measurements::kGaussian
                                ? gaussianStep(f, exact, pool, k, start[at].emission, control.ridge)
                                : discreteStep(f, exact, pool, k);
        expectNear(fit.model[at].init, expected.init, 1e-12, "init");
        expectNear(fit.model[at].seq, expected.seq, 1e-12, "sequential");
        expectNear(fit.model[at].div, expected.div, 1e-12, "division");
        expectNear(fit.model[at].emission, expected.emission, 1e-12, "emission");
      }
      double loglik = 0.0;
      for (const BruteForceResult& r : exact) loglik += std::log(r.likelihood);
      // The first log likelihood recorded belongs to the starting parameters, before the M-step,
      // so it is compared with the sum over the brute-force likelihoods under `start`.
      EXPECT_PRED3(nearRel, fit.loglik.front(), loglik, 1e-12);
    }
  }
}

// Sharing and the division model are left at their defaults; a test that needs particular blocks
// shared sets control.shared afterwards.
emControl fitControl(double ridge) {
  emControl control;
  control.maxIter = 12;
  control.tol = 0.0;  // every fit runs its 12 M-steps
  control.ridge = ridge;
  return control;
}

// The ridge scales with the variance of every tree's measurements, so the Gaussian fits compared
// with separate ones run without it.
TEST(GroupedFit, GroupsSharingNothingFitAsSeparateFitsAndSharingAllAsThePooledFit) {
  auto rng =
      seededEngine("GroupedFit.GroupsSharingNothingFitAsSeparateFitsAndSharingAllAsThePooledFit");
  constexpr int kGroups = 3;
  for (Measurements kind : {Measurements::kGaussian, Measurements::kDiscrete}) {
    SCOPED_TRACE(nameOf(kind));
    // The trees can be larger than in the tests above because fits are compared with fits here,
    // without enumerating assignments.
    const groupedForest f = drawForest(mixedShapes({10, 25, 40}, rng), kGroups, kind, rng);
    const emData data = dataOf(f, kind, kEmStates);
    std::vector<emModel> starts;
    // The starts differ in their emission parameters only, which is enough to tell the groups
    // apart if their parameters were mixed up.
    for (int g = 0; g < kGroups; ++g) starts.push_back(startingModel(0.5 + g, kind));

    emControl control = fitControl(0.0);
    control.shared = {false, false, false, false};
    const emResult together = quillon::fitStarts({&data}, {starts}, control).front();
    ASSERT_EQ(together.status, "ok") << together.message;
    std::vector<double> loglik(together.loglik.size(), 0.0);
    std::vector<std::size_t> next(kGroups, 0);  // each group's next tree in its separate fit
    std::vector<emResult> alone;
    for (int g = 0; g < kGroups; ++g) {
      const emData own = groupAlone(f, g, kind, kEmStates);
      alone.push_back(
          quillon::fitStarts({&own}, {{starts[static_cast<std::size_t>(g)]}}, control).front());
      const emResult& a = alone.back();
      SCOPED_TRACE("group " + std::to_string(g + 1));
      EXPECT_EQ(a.status, "ok") << a.message;
      EXPECT_EQ(a.iterations, together.iterations);
      ASSERT_EQ(a.loglik.size(), loglik.size());
      // The trees are independent, so the log likelihoods of the separate fits add up to that of
      // the joint fit at every iteration.
      for (std::size_t i = 0; i < loglik.size(); ++i) loglik[i] += a.loglik[i];
      const emModel& m = together.model[static_cast<std::size_t>(g)];
      expectNear(m.init, a.model[0].init, 1e-12, "init");
      expectNear(m.seq, a.model[0].seq, 1e-12, "sequential");
      expectNear(m.div, a.model[0].div, 1e-12, "division");
      expectNear(m.emission, a.model[0].emission, 1e-12, "emission");
    }
    for (std::size_t i = 0; i < loglik.size(); ++i) {
      EXPECT_PRED3(nearRel, together.loglik[i], loglik[i], 1e-12) << "iteration " << i;
    }
    for (std::size_t t = 0; t < f.trees.size(); ++t) {
      const std::size_t g = static_cast<std::size_t>(f.group[t]);
      // next[g] walks through the separate fit of group g in forest order. With groups 1, 0, 1,
      // trees 0 and 2 are compared with entries 0 and 1 of alone[1].
      EXPECT_PRED3(nearRel, together.treeLoglik[t], alone[g].treeLoglik[next[g]++], 1e-12)
          << f.trees[t].name;
    }

    // Sharing everything, the groups are one pool: the fit of the trees without groups, to the
    // last bit.
    control = fitControl(0.05);
    const std::vector<emModel> same(kGroups, starts[0]);
    const emResult shared = quillon::fitStarts({&data}, {same}, control).front();
    emData pooled = data;
    // Without labels the forest has a single parameter set, so this fit is given one starting
    // model.
    pooled.group.clear();
    emResult expected = quillon::fitStarts({&pooled}, {{starts[0]}}, control).front();
    EXPECT_EQ(expected.iterations, 12);
    expected.model.assign(kGroups, expected.model.front());
    expectSameResult(shared, expected);
  }
}

// A group without trees keeps its own blocks and takes the shared ones, and the other groups fit
// as without it; a state no tree of a group can reach (structural zeros) keeps that group's rows
// of the state and, as some state then has no weight, the group's emission parameters.
TEST(GroupedFit, WhatAGroupGivesNoWeightKeepsItsStartingValues) {
  auto rng = seededEngine("GroupedFit.WhatAGroupGivesNoWeightKeepsItsStartingValues");
  for (Measurements kind : {Measurements::kGaussian, Measurements::kDiscrete}) {
    SCOPED_TRACE(nameOf(kind));
    const groupedForest f = drawForest(mixedShapes({10, 25}, rng), 2, kind, rng);
    const emData data = dataOf(f, kind, kEmStates);
    emControl control = fitControl(0.05);
    control.shared = {true, false, false, false};
    const std::vector<emModel> two = {startingModel(0.5, kind), startingModel(1.5, kind)};
    std::vector<emModel> three = two;
    three.push_back(startingModel(2.5, kind));
    three[2].init = three[0].init;
    // The labels in data are only 0 and 1, so the third model belongs to a group without trees.
    emResult withEmpty = quillon::fitStarts({&data}, {three}, control).front();
    const emResult without = quillon::fitStarts({&data}, {two}, control).front();
    ASSERT_EQ(without.status, "ok") << without.message;
    // Only init is shared, so the empty group follows the estimate of the others here, while its
    // remaining blocks must equal their starting values exactly.
    EXPECT_EQ(withEmpty.model[2].init, withEmpty.model[0].init);
    EXPECT_EQ(withEmpty.model[2].seq, three[2].seq);
    EXPECT_EQ(withEmpty.model[2].div, three[2].div);
    EXPECT_EQ(withEmpty.model[2].emission, three[2].emission);
    // The empty group's model is dropped so that the two results have the same number of models
    // and all their other fields can be compared.
    withEmpty.model.pop_back();
    expectSameResult(withEmpty, without);

    // State 2 out of reach in group 2: never a root, never entered.
    std::vector<emModel> reach = two;
    reach[1].init = {1.0, 0.0};
    // Each row is a state of the parent. The first row never leads to state 2, and the second one
    // does but is never used. The zeros persist: a first row with weight n, 0 normalises to
    // exactly 1, 0, which is why plain equality holds below.
    reach[1].seq = {1.0, 0.0, 0.3, 0.7};
    reach[1].div = {1.0, 0.0, 0.0, 0.0, 0.1, 0.2, 0.2, 0.5};
    control.shared = {false, false, false, false};
    const emResult fit = quillon::fitStarts({&data}, {reach}, control).front();
    ASSERT_EQ(fit.status, "ok") << fit.message;
    EXPECT_EQ(fit.iterations, 12);
    EXPECT_EQ(fit.model[1].init, reach[1].init);
    EXPECT_EQ(fit.model[1].seq, reach[1].seq);
    EXPECT_EQ(fit.model[1].div, reach[1].div);
    EXPECT_EQ(fit.model[1].emission, reach[1].emission);
    // Group 1 has no structural zeros, so its emission must have moved; this shows that the
    // M-steps really ran.
    EXPECT_NE(fit.model[0].emission, reach[0].emission);
  }
}

TEST(GroupedFit, ResultsAreTheSameOnEveryThreadCount) {
  auto rng = seededEngine("GroupedFit.ResultsAreTheSameOnEveryThreadCount");
  constexpr int kGroups = 3;
  for (Measurements kind : {Measurements::kGaussian, Measurements::kDiscrete}) {
    SCOPED_TRACE(nameOf(kind));
    const groupedForest first = drawForest(mixedShapes({6, 25, 60}, rng), kGroups, kind, rng);
    const groupedForest second = drawForest(randomLineageTrees({9, 40}, rng), kGroups, kind, rng);
    const emData a = dataOf(first, kind, kEmStates), b = dataOf(second, kind, kEmStates);
    emControl control = fitControl(0.05);
    control.shared = {true, false, false, true};
    // Indexed by forest and then by group, as fitStarts takes them: starts[s] goes with the s-th
    // forest of the call.
    std::vector<std::vector<emModel>> starts(2);
    for (int g = 0; g < kGroups; ++g) {
      for (std::size_t s = 0; s < starts.size(); ++s) {
        // The model does not depend on g, so init and the emission, the blocks shared here, start
        // equal in every group of a forest; only the sequential rows drawn below differ.
        emModel m = startingModel(1.0 + s, kind);
        m.seq = distribution(2, rng);
        const std::vector<double> row = distribution(2, rng);
        m.seq.insert(m.seq.end(), row.begin(), row.end());
        starts[s].push_back(m);
      }
    }
    std::vector<emResult> fits;
    std::vector<quillon::treePosteriors> posteriors;
    std::vector<quillon::decodedTree> decoded;
    // One thread has to come first: that turn stores the reference the other two are compared
    // with.
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      // Held until the end of the loop body, so the fit, the posteriors and the decoding all run
      // under this thread count.
      const ThreadCountScope scope(threads);
      const std::vector<emResult> r = quillon::fitStarts({&a, &b}, starts, control);
      const std::vector<quillon::treePosteriors> p = quillon::interfacePosteriors(a, r[0].model);
      const std::vector<quillon::decodedTree> d = quillon::interfaceDecode(a, r[0].model);
      if (threads == 1) {
        EXPECT_EQ(r[0].status, "ok") << r[0].message;
        EXPECT_EQ(r[1].status, "ok") << r[1].message;
        fits = r;
        posteriors = p;
        decoded = d;
        continue;
      }
      expectSameResult(r[0], fits[0]);
      expectSameResult(r[1], fits[1]);
      for (std::size_t t = 0; t < p.size(); ++t) {
        // Exact equality and no tolerance: a sum added up in another order under more threads
        // could differ in its last bit and would fail here.
        EXPECT_EQ(p[t].loglik, posteriors[t].loglik);
        EXPECT_TRUE(sameValues("posteriors", p[t].posteriors, posteriors[t].posteriors));
        EXPECT_EQ(std::vector<int>(d[t].path.begin(), d[t].path.end()),
                  std::vector<int>(decoded[t].path.begin(), decoded[t].path.end()));
      }
    }
  }
}

}  // namespace
}  // namespace quillon_test
