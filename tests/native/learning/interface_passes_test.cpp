// The interface's posteriors and decoding over a forest: each tree's result is the one it gets
// alone on one thread, to the last bit, whatever the other trees and the thread count.
#include "learning/interface_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "interface_forest.h"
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

}  // namespace
}  // namespace quillon_test
