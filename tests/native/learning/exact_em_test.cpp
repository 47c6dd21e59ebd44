// EM from several starts at once, each on a data set of its own: every start's result is the one
// it gets when fitted alone, to the last bit, whatever the other starts and the thread count.
#include "learning/exact_em.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "interface_forest.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::emControl;
using quillon::emData;
using quillon::emModel;
using quillon::emResult;

emControl testControl() {
  emControl control;
  control.maxIter = 25;
  control.tol = 1e-10;
  control.ridge = 1e-3;
  return control;
}

// Every tree shape the passes take and missing measurements of both kinds.
TEST(FitStarts, EachStartOnItsOwnDataIsFittedAsAlone) {
  auto rng = seededEngine("FitStarts.EachStartOnItsOwnDataIsFittedAsAlone");
  const emControl control = testControl();
  for (Measurements kind : {Measurements::kGaussian, Measurements::kDiscrete}) {
    SCOPED_TRACE(nameOf(kind));
    const std::vector<emModel> starts = {startingModel(1.0, kind), startingModel(2.0, kind),
                                         startingModel(0.5, kind)};
    // Other tree counts, node counts and missing shares, so every set has its own variances.
    const std::vector<emData> sets = {measuredForest(mixedShapes({2, 30}, rng), kind, 0.0, rng),
                                      measuredForest(randomLineageTrees({57}, rng), kind, 0.2, rng),
                                      measuredForest(mixedShapes({5, 9, 14}, rng), kind, 0.4, rng)};
    // Start j on set i, alone.
    auto alone = [&](std::size_t i, std::size_t j) {
      const ThreadCountScope scope(1);
      return quillon::fitStarts({&sets[i]}, {{starts[j]}}, control).front();
    };
    // A set shared by two starts, and a start on two sets.
    const std::vector<std::size_t> set = {0, 1, 2, 0};
    const std::vector<std::size_t> start = {0, 1, 2, 1};
    std::vector<emResult> expected;
    std::vector<const emData*> data;
    std::vector<std::vector<emModel>> models;
    for (std::size_t s = 0; s < set.size(); ++s) {
      expected.push_back(alone(set[s], start[s]));
      EXPECT_GT(expected.back().iterations, 1) << s;
      data.push_back(&sets[set[s]]);
      models.push_back({starts[start[s]]});
    }
    for (int threads : {1, 2, 4}) {
      const ThreadCountScope scope(threads);
      const std::vector<emResult> together = quillon::fitStarts(data, models, control);
      ASSERT_EQ(together.size(), expected.size());
      for (std::size_t s = 0; s < together.size(); ++s) {
        SCOPED_TRACE("start " + std::to_string(s) + ", " + std::to_string(threads) + " threads");
        expectSameResult(together[s], expected[s]);
      }
    }
  }
}

TEST(FitStarts, WantsOneDataSetPerStart) {
  auto rng = seededEngine("FitStarts.WantsOneDataSetPerStart");
  const emData data = measuredForest(mixedShapes({}, rng), Measurements::kGaussian, 0.0, rng);
  const std::vector<std::vector<emModel>> starts = {{startingModel(1.0, Measurements::kGaussian)},
                                                    {startingModel(2.0, Measurements::kGaussian)}};
  EXPECT_THROW(quillon::fitStarts({&data}, starts, testControl()), std::invalid_argument);
  EXPECT_TRUE(quillon::fitStarts({}, {}, testControl()).empty());
}

}  // namespace
}  // namespace quillon_test
