// Baum-Welch training with multivariate normal emissions.
#include "learning/baum_welch.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "learning/em_loop.h"
#include "learning/emission_matrix.h"
#include "learning/reestimation.h"

namespace quillon {

outputC baumWelch(const std::vector<observationSequence>& observations, Matrix initProb,
                  Matrix transMatSeq, Matrix transMatDiv, const Matrix& /*unused*/, Matrix mu,
                  Array3 sigma, const std::vector<nodeIndices>& nodeIds,
                  const IntMatrix& pairMarginalIndex, const IntMatrix& pairTable,
                  const IntVector& pairPermutation, const std::vector<parentIndices>& parentIds,
                  int emissionType) {
  const int k = static_cast<int>(transMatSeq.size());
  const int d = static_cast<int>(sigma.at(0).size());
  const trainingTrees trees{nodeIds,   parentIds,       pairMarginalIndex,
                            pairTable, pairPermutation, emissionType};
  modelTransitions model{std::move(initProb), std::move(transMatSeq), std::move(transMatDiv)};
  const emissionFamily gaussian{
      std::numeric_limits<double>::quiet_NaN(),
      [&](int tree) { return !observations.at(static_cast<std::size_t>(tree)).obs.empty(); },
      [&](int tree) {
        return gaussianEmissionMatrix(observations[static_cast<std::size_t>(tree)].obs, mu, sigma,
                                      k);
      },
      [&](const posteriorSets& posteriors, const IntVector& skip) {
        mu = calculateMu(observations, k, skip, posteriors.nodes, d);
        // The fifth argument (0.1) is part of calculateSigma's signature and not read.
        sigma = calculateSigma(observations, k, posteriors.nodes, skip, mu, 0.1, d, sigma);
      }};
  logLikelihoodHistory history =
      runBaumWelch(trees, static_cast<int>(observations.size()), model, gaussian);
  return outputC{std::move(model.transMatSeq),
                 std::move(model.transMatDiv),
                 std::move(history.loglik),
                 std::move(history.loglikTrees),
                 std::move(mu),
                 std::move(sigma),
                 std::move(model.initProb)};
}

}  // namespace quillon
