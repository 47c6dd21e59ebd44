#include "learning/interface_passes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "learning/group_pools.h"
#include "learning/interface_emissions.h"
#include "numeric/cache_lines.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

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

}  // namespace quillon
