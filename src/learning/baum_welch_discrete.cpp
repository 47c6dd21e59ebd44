// Baum-Welch training with a discrete emission table.
#include <cstddef>
#include <utility>

#include "learning/baum_welch.h"
#include "learning/em_loop.h"
#include "learning/emission_matrix.h"
#include "learning/reestimation.h"

namespace quillon {

// Unlike the Gaussian version, this keeps no sums per tree: the M-step rebuilds the table straight
// from the posteriors the E-step returns.
outputD baumWelchDiscrete(const std::vector<observationSequenceDiscrete>& observations,
                          Matrix initProb, Matrix transMatSeq, Matrix transMatDiv, Matrix emission,
                          const std::vector<nodeIndices>& nodeIds,
                          const IntMatrix& pairMarginalIndex, const IntMatrix& pairTable,
                          const IntVector& pairPermutation,
                          const std::vector<parentIndices>& parentIds, int emissionType) {
  const int k = static_cast<int>(transMatSeq.size());
  // Fixed once: the codes 1 .. largest observed code + 1, the columns of every new table.
  const IntVector codes = findNumberOfDiscreteStates(observations);
  const trainingTrees trees{nodeIds,   parentIds,       pairMarginalIndex,
                            pairTable, pairPermutation, emissionType};
  modelTransitions model{std::move(initProb), std::move(transMatSeq), std::move(transMatDiv)};
  const emissionFamily table{
      0.0,
      [&](int tree) { return !observations.at(static_cast<std::size_t>(tree)).obs.empty(); },
      0,
      [](int) {},
      [&](int tree, double* out, double*) {
        // emission is captured by reference, so each call reads the table most recently assigned
        // by the M-step below.
        discreteEmissions(observations[static_cast<std::size_t>(tree)].obs, emission, k, out);
      },
      nullptr,
      [&](const std::vector<treeEStepSums>& results, const IntVector& skip) {
        // These pointers borrow from results and are used only within this call. A skipped tree
        // keeps a null entry, so positions still match the observations: skip {0, 1, 0} gives {p0,
        // null, p2}.
        std::vector<const double*> posteriors(results.size(), nullptr);
        for (std::size_t tree = 0; tree < results.size(); ++tree) {
          if (skip.at(tree) == 0) posteriors[tree] = results[tree].posteriors.data();
        }
        // The new table is complete before it replaces the old one. Passing the same codes each
        // time keeps its columns unchanged between iterations, even when skipped trees held the
        // largest code.
        emission = emissionTableFrom(observations, k, posteriors, skip, codes);
      }};
  logLikelihoodHistory history =
      runBaumWelch(trees, static_cast<int>(observations.size()), model, table);
  return outputD{std::move(model.transMatSeq),   std::move(model.transMatDiv),
                 std::move(model.initProb),      std::move(history.loglik),
                 std::move(history.loglikTrees), std::move(emission)};
}

}  // namespace quillon
