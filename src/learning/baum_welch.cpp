// Baum-Welch training with multivariate normal emissions.
#include "learning/baum_welch.h"

#include <algorithm>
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
  // K is the row count of the sequential table and D the size of the first covariance; an empty
  // sigma throws here.
  const int k = static_cast<int>(transMatSeq.size());
  const int d = static_cast<int>(sigma.at(0).size());
  const trainingTrees trees{nodeIds,   parentIds,       pairMarginalIndex,
                            pairTable, pairPermutation, emissionType};
  modelTransitions model{std::move(initProb), std::move(transMatSeq), std::move(transMatDiv)};
  const std::size_t count = observations.size();
  // Sized here, so that the E-step's workers only write into them.
  std::vector<gaussianTreeSums> sums(count);
  std::size_t components = 0;
  // Each tree has its own sums over K states and D components. With K = 2 and D = 3 the sizes are
  // 6, 2 and 18.
  for (gaussianTreeSums& s : sums) {
    s.weighted.resize(static_cast<std::size_t>(k * d));
    s.weight.resize(static_cast<std::size_t>(k));
    s.scatter.resize(static_cast<std::size_t>(k * d * d));
  }
  // The largest number of observation rows in one tree; trees without observations count as 0.
  for (const observationSequence& o : observations) components = std::max(components, o.obs.size());
  gaussianStates states;
  // The callbacks capture locals by reference, so states, sums, mu and sigma must outlive the
  // runBaumWelch call. They also carry results between steps: the M-step replaces mu and sigma,
  // and the next rebuild of states reads them.
  const emissionFamily gaussian{
      std::numeric_limits<double>::quiet_NaN(),
      [&](int tree) { return !observations.at(static_cast<std::size_t>(tree)).obs.empty(); },
      static_cast<int>(components),
      [&](int first) {
        // Each row of obs is one component, so the first column is one complete observation. An
        // empty row throws at at(0).
        const Matrix& obs = observations[static_cast<std::size_t>(first)].obs;
        RealVector probe(obs.size());
        for (std::size_t c = 0; c < obs.size(); ++c) probe[c] = obs[c].at(0);
        states = makeGaussianStates(mu, sigma, k, probe.data());
      },
      [&](int tree, double* out, double* scratch) {
        gaussianEmissions(states, observations[static_cast<std::size_t>(tree)].obs, scratch, out);
      },
      [&](int tree, const double* posteriors) {
        sumGaussianTree(observations[static_cast<std::size_t>(tree)].obs, posteriors, k, d,
                        sums[static_cast<std::size_t>(tree)]);
      },
      [&](const std::vector<treeEStepSums>&, const IntVector& skip) {
        // A tree counts only if it has observations and its skip flag is 0; the others leave their
        // sums unread by marking them 0 here.
        IntVector include(count, 0);
        for (std::size_t tree = 0; tree < count; ++tree) {
          include[tree] = !observations[tree].obs.empty() && skip.at(tree) == 0;
        }
        // The order matters: sigmaFromSums takes the new mu together with the previous sigma, so
        // the mean has to be replaced first.
        mu = meanFromSums(sums, include, k, d, observations.empty());
        sigma = sigmaFromSums(sums, include, k, d, observations.empty(), mu, sigma);
      }};
  logLikelihoodHistory history =
      runBaumWelch(trees, static_cast<int>(observations.size()), model, gaussian);
  // The tables are moved out of model only after the run, when the loop no longer needs them.
  return outputC{std::move(model.transMatSeq),
                 std::move(model.transMatDiv),
                 std::move(history.loglik),
                 std::move(history.loglikTrees),
                 std::move(mu),
                 std::move(sigma),
                 std::move(model.initProb)};
}

}  // namespace quillon
