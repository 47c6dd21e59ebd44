// The interface's posteriors and decoding over a forest: each tree's result is the one it gets
// alone on one thread, to the last bit, whatever the other trees and the thread count.
#include "learning/interface_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "interface_forest.h"
#include "learning/interface_decoding.h"
#include "record_estep.h"
#include "test_support.h"

namespace quillon_test {
namespace {

std::vector<int> pathOf(const quillon::decodedTree& d) {
  return std::vector<int>(d.path.begin(), d.path.end());
}

TEST(InterfacePasses, EachTreeGetsWhatItGetsAloneOnEveryThreadCount) {
  auto rng = seededEngine("InterfacePasses.EachTreeGetsWhatItGetsAloneOnEveryThreadCount");
  for (Measurements kind : {Measurements::kGaussian, Measurements::kDiscrete}) {
    SCOPED_TRACE(nameOf(kind));
    const quillon::emModel model = startingModel(1.5, kind);
    const std::vector<LineageTree> trees = mixedShapes({2, 6, 25, 60}, rng);
    const quillon::measurements values = drawMeasurements(trees, kind, 0.3, rng);
    const quillon::emData data = forestData(trees, kind, values);
    std::vector<quillon::treePosteriors> posteriors;
    std::vector<quillon::decodedTree> decoded;
    {
      const ThreadCountScope scope(1);
      for (std::size_t t = 0; t < trees.size(); ++t) {
        const quillon::emData one =
            forestData({trees[t]}, kind, {values.width, {values.values[t]}});
        posteriors.push_back(quillon::interfacePosteriors(one, {model}).front());
        EXPECT_TRUE(std::isfinite(posteriors.back().loglik)) << trees[t].name;
        decoded.push_back(quillon::interfaceDecode(one, {model}).front());
      }
    }
    for (int threads : {1, 2, 4}) {
      const ThreadCountScope scope(threads);
      const std::vector<quillon::treePosteriors> p = quillon::interfacePosteriors(data, {model});
      const std::vector<quillon::decodedTree> d = quillon::interfaceDecode(data, {model});
      ASSERT_EQ(p.size(), trees.size());
      ASSERT_EQ(d.size(), trees.size());
      for (std::size_t t = 0; t < trees.size(); ++t) {
        SCOPED_TRACE(trees[t].name + ", " + std::to_string(threads) + " threads");
        EXPECT_EQ(p[t].loglik, posteriors[t].loglik);
        EXPECT_TRUE(sameValues("posteriors", p[t].posteriors, posteriors[t].posteriors));
        EXPECT_EQ(pathOf(d[t]), pathOf(decoded[t]));
        EXPECT_EQ(d[t].strainPairs, decoded[t].strainPairs);
      }
    }
  }
}

// Every tree's rows of state, strain and parent strain as take receives them, checking that its
// runs cover it once.
std::vector<std::vector<int>> decodedInRuns(const quillon::emData& data,
                                            const std::vector<quillon::emModel>& groups, int most) {
  std::vector<std::vector<int>> out(data.trees.size());
  std::vector<std::vector<int>> seen(data.trees.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    out[t].assign(3 * static_cast<std::size_t>(data.trees[t].n), -1);
    seen[t].assign(static_cast<std::size_t>(data.trees[t].n), 0);
  }
  quillon::interfaceDecode(
      data, groups,
      [&](int tree, int lo, int hi, const quillon::decodedStates& d) {
        const quillon::flatTree& t = data.trees[static_cast<std::size_t>(tree)];
        for (int v = lo; v <= hi; ++v) {
          const std::size_t r = static_cast<std::size_t>(v - 1);
          int* row = out[static_cast<std::size_t>(tree)].data() + 3 * r;
          row[0] = d.state[v];
          row[1] = d.strain[v];
          row[2] = d.parentStrain(t, v);
          ++seen[static_cast<std::size_t>(tree)][r];
        }
      },
      most);
  for (std::size_t t = 0; t < out.size(); ++t) {
    EXPECT_EQ(std::count(seen[t].begin(), seen[t].end(), 1), data.trees[t].n) << "tree " << t;
  }
  return out;
}

TEST(InterfacePasses, DecodingInPiecesGivesTheStatesOfTheWholeTree) {
  auto rng = seededEngine("InterfacePasses.DecodingInPiecesGivesTheStatesOfTheWholeTree");
  const std::vector<LineageTree> trees = mixedShapes({60, 700, 3000}, rng);
  // The discrete model whose states never emit symbol 3 makes most large trees impossible: they
  // take the lowest states, in pieces too.
  quillon::emModel silent = startingModel(1.5, Measurements::kDiscrete);
  silent.emission = {0.6, 0.4, 0.0, 0.3, 0.7, 0.0};
  const struct {
    const char* name;
    Measurements kind;
    quillon::emModel model;
  } cases[] = {{"Gaussian", Measurements::kGaussian, startingModel(1.0, Measurements::kGaussian)},
               {"discrete", Measurements::kDiscrete, startingModel(0.5, Measurements::kDiscrete)},
               {"symbol no state emits", Measurements::kDiscrete, silent}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const quillon::emData data = measuredForest(trees, c.kind, 0.2, rng);
    std::vector<std::vector<int>> whole;
    {
      const ThreadCountScope scope(1);
      whole = decodedInRuns(data, {c.model}, 0);
    }
    for (int threads : {1, 3}) {
      const ThreadCountScope scope(threads);
      for (int most : {16, 100, 900}) {
        const std::vector<std::vector<int>> pieces = decodedInRuns(data, {c.model}, most);
        for (std::size_t t = 0; t < trees.size(); ++t) {
          EXPECT_EQ(pieces[t], whole[t]) << trees[t].name << ", " << threads << " threads, "
                                         << "pieces of at most " << most;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillon_test
