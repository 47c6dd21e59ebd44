#include "learning/interface_passes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "inference/flat_viterbi.h"
#include "learning/exact_em_start.h"
#include "learning/group_pools.h"
#include "learning/interface_emissions.h"
#include "numeric/cache_lines.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

std::vector<emissionModel> checkedEmissionModels(const emData& data,
                                                 const std::vector<emModel>& groups) {
  checkGroups(data, groups.size());
  std::vector<emissionModel> e;
  int failed = 0, group = 0;
  if (!buildEmissionModels(data, groups, e, failed, group)) {
    throw std::invalid_argument("the covariance of " + stateText(failed) +
                                groupText(group, groups.size()) + " is not positive definite");
  }
  return e;
}

std::vector<interfaceScratch> scratchForWorkers(const emData& data, int workers) {
  std::vector<interfaceScratch> scratch(static_cast<std::size_t>(workers));
  for (interfaceScratch& w : scratch) reserveInterfaceScratch(w, data);
  return scratch;
}

}  // namespace

std::vector<double> interfacePosteriors(const emData& data, const std::vector<emModel>& groups,
                                        const posteriorSink& sink) {
  const std::vector<emissionModel> e = checkedEmissionModels(data, groups);
  const std::vector<flatModel> flats = flatModelsOf(data, groups);
  const int count = static_cast<int>(data.trees.size());
  const int workers = std::max(1, std::min(threadCount(), count));
  std::vector<interfaceScratch> scratch = scratchForWorkers(data, workers);
  std::vector<double> loglik(data.trees.size());
  parallelFor(count, workers, [&](int tree, int worker) {
    interfaceScratch& w = scratch[static_cast<std::size_t>(worker)];
    const flatTree& t = data.trees[static_cast<std::size_t>(tree)];
    const std::size_t group = static_cast<std::size_t>(groupOf(data, tree));
    const int k = data.k;
    double* node = w.node.data();
    sink.tree(tree);
    const double offset = treeLogEmissions(data, e[group], tree, w);
    if (!std::isfinite(offset)) {
      loglik[static_cast<std::size_t>(tree)] = -std::numeric_limits<double>::infinity();
      std::fill(node, node + k, std::numeric_limits<double>::quiet_NaN());
      for (int v = 1; v <= t.n; ++v) sink.node(tree, v, node);
      return;
    }
    // The emission rows are scaled where the upward sweep reaches their nodes, and every node's
    // posterior is made where the downward sweep does, while its messages are in cache.
    double* rows = w.estep.emissions.data();
    sumProductStore& messages = w.estep.messages;
    sumProductSweepsWith(
        t, flats[group], rows, messages,
        [rows, k](int v) { scaleLogRow(rows + static_cast<std::size_t>(v - 1) * k, k); },
        [&](int v) {
          flatNodePosterior(t, messages, v, node);
          sink.node(tree, v, node);
        });
    loglik[static_cast<std::size_t>(tree)] = flatLogLikelihood(messages) + offset;
  });
  return loglik;
}

std::vector<treePosteriors> interfacePosteriors(const emData& data,
                                                const std::vector<emModel>& groups) {
  std::vector<treePosteriors> out(data.trees.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    out[t].posteriors.resize(static_cast<std::size_t>(data.trees[t].n) * data.k);
  }
  struct keep final : posteriorSink {
    std::vector<treePosteriors>& out;
    std::size_t k;
    keep(std::vector<treePosteriors>& o, std::size_t kk) : out(o), k(kk) {}
    void tree(int) const override {}
    void node(int t, int v, const double* p) const override {
      std::copy(p, p + k,
                out[static_cast<std::size_t>(t)].posteriors.begin() +
                    static_cast<std::ptrdiff_t>(static_cast<std::size_t>(v - 1) * k));
    }
  };
  const std::vector<double> loglik =
      interfacePosteriors(data, groups, keep(out, static_cast<std::size_t>(data.k)));
  for (std::size_t t = 0; t < out.size(); ++t) out[t].loglik = loglik[t];
  return out;
}

void interfaceDecode(const emData& data, const std::vector<emModel>& groups,
                     const std::function<void(int, const decodedStates&)>& take) {
  const std::vector<emissionModel> e = checkedEmissionModels(data, groups);
  std::vector<flatModel> logModels;
  for (const flatModel& flat : flatModelsOf(data, groups)) {
    logModels.push_back(naturalLogFlatModel(flat));
  }
  const int count = static_cast<int>(data.trees.size());
  const int workers = std::max(1, std::min(threadCount(), count));
  struct decodingWorker {
    viterbiWorkspace viterbi;
    scratchArray<int> strain;
    std::vector<int> strainPairs;
    lineVector<double> family;
  };
  std::vector<decodingWorker> scratch(static_cast<std::size_t>(workers));
  const int largest = largestTree(data);
  int pairs = 0;
  for (const flatModel& m : logModels) pairs = std::max(pairs, m.c);
  for (decodingWorker& w : scratch) {
    reserveViterbi(w.viterbi, largest, data.k, pairs);
    w.strain.resize(static_cast<std::size_t>(largest) + 1);
    w.family.resize(data.family->scratchSize());
  }
  parallelFor(count, workers, [&](int tree, int worker) {
    decodingWorker& w = scratch[static_cast<std::size_t>(worker)];
    const flatTree& t = data.trees[static_cast<std::size_t>(tree)];
    const std::size_t group = static_cast<std::size_t>(groupOf(data, tree));
    const emissionModel& em = e[group];
    // The family adds its natural-log densities straight into the scores, in the model's base.
    viterbiUp(t, logModels[group], w.viterbi, [&](int v, double* row) {
      data.family->addLogDensities(em.model->emission, *em.cache, tree, v - 1, row,
                                   w.family.data());
    });
    viterbiBacktrack(t, logModels[group], w.viterbi);
    w.strainPairs.clear();
    strainsOf(t, w.strain, w.strainPairs);
    take(tree, decodedStates{w.viterbi.state.data(), w.strain.data(), &w.strainPairs});
  });
}

std::vector<decodedTree> interfaceDecode(const emData& data, const std::vector<emModel>& groups) {
  std::vector<decodedTree> out(data.trees.size());
  interfaceDecode(data, groups, [&](int tree, const decodedStates& d) {
    const flatTree& t = data.trees[static_cast<std::size_t>(tree)];
    decodedTree& path = out[static_cast<std::size_t>(tree)];
    path.path.resize(4 * static_cast<std::size_t>(t.n));
    int* row = path.path.data();
    for (int v = 1; v <= t.n; ++v, row += 4) {
      row[0] = v;
      row[1] = d.state[v] + 1;
      row[2] = d.strain[v];
      row[3] = d.parentStrain(t, v);
    }
    path.strainPairs = *d.strainPairs;
  });
  return out;
}

}  // namespace quillon
