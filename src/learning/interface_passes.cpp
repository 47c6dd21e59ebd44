#include "learning/interface_passes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "graph/tree_pieces.h"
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

int decodingPieceNodes(const emData& data, int workers) {
  if (workers <= 1) return 0;
  std::size_t nodes = 0;
  for (const flatTree& t : data.trees) nodes += static_cast<std::size_t>(t.n);
  // About eight pieces a thread, none so small that its handling shows.
  const std::size_t most = nodes / (8 * static_cast<std::size_t>(workers));
  return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(most, 8192), 1 << 30));
}

void interfaceDecode(const emData& data, const std::vector<emModel>& groups,
                     const decodedTake& take, int most) {
  const std::vector<emissionModel> e = checkedEmissionModels(data, groups);
  std::vector<flatModel> logModels;
  for (const flatModel& flat : flatModelsOf(data, groups)) {
    logModels.push_back(naturalLogFlatModel(flat));
  }
  const int count = static_cast<int>(data.trees.size());
  const int k = data.k;
  int pairs = 0;
  for (const flatModel& m : logModels) pairs = std::max(pairs, m.c);
  const int largest = largestTree(data);
  // The pieces of the trees that are large for the forest (none with most = 0).
  std::vector<std::vector<treePiece>> pieces(static_cast<std::size_t>(count));
  if (most > 0) {
    const int readers = std::max(1, std::min(threadCount(), count));
    std::vector<scratchArray<int>> sizes(static_cast<std::size_t>(readers));
    for (scratchArray<int>& s : sizes) s.resize(static_cast<std::size_t>(largest) + 1);
    for (int t = 0; t < count; ++t) {
      const int n = data.trees[static_cast<std::size_t>(t)].n;
      if (n > most) pieces[static_cast<std::size_t>(t)].reserve(piecesAtMost(n, most));
    }
    parallelFor(count, readers, [&](int tree, int worker) {
      treePieces(data.trees[static_cast<std::size_t>(tree)], most,
                 sizes[static_cast<std::size_t>(worker)].data(),
                 pieces[static_cast<std::size_t>(tree)]);
    });
  }
  // A tree in pieces keeps its own tables, written by the threads of its pieces.
  struct splitTree {
    int tree;
    viterbiTables tables;
    scratchArray<double> pieceRoots;
    scratchArray<int> strain;
    std::vector<int> strainPairs;
    bool possible = true;
  };
  std::vector<splitTree> split;
  int largestWhole = 0;
  for (int t = 0; t < count; ++t) {
    const int n = data.trees[static_cast<std::size_t>(t)].n;
    if (pieces[static_cast<std::size_t>(t)].empty()) {
      largestWhole = std::max(largestWhole, n);
      continue;
    }
    split.emplace_back();
    splitTree& s = split.back();
    s.tree = t;
    reserveViterbiTables(s.tables, n, k, pairs);
    s.pieceRoots.resize(pieces[static_cast<std::size_t>(t)].size() * static_cast<std::size_t>(k));
    s.strain.resize(static_cast<std::size_t>(n) + 1);
    s.strainPairs.reserve(static_cast<std::size_t>(n));
  }

  // Every whole tree, every piece's upward sweep and the strains of every tree in pieces, the
  // largest first.
  struct task {
    int tree;
    int piece;  // -1: the whole tree; pieces.size(): the strains of a tree in pieces
    int split;
    int nodes;
  };
  std::vector<task> tasks;
  for (int t = 0; t < count; ++t) {
    if (pieces[static_cast<std::size_t>(t)].empty()) {
      tasks.push_back({t, -1, -1, data.trees[static_cast<std::size_t>(t)].n});
    }
  }
  for (std::size_t i = 0; i < split.size(); ++i) {
    const int tree = split[i].tree;
    const std::vector<treePiece>& p = pieces[static_cast<std::size_t>(tree)];
    for (std::size_t j = 0; j < p.size(); ++j) {
      tasks.push_back({tree, static_cast<int>(j), static_cast<int>(i), p[j].hi - p[j].lo + 1});
    }
    // Numbering the strains costs about an eighth of a sweep.
    tasks.push_back({tree, static_cast<int>(p.size()), static_cast<int>(i),
                     data.trees[static_cast<std::size_t>(tree)].n / 8});
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const task& a, const task& b) { return a.nodes > b.nodes; });

  struct decodingWorker {
    viterbiWorkspace viterbi;
    scratchArray<int> strain;
    std::vector<int> strainPairs;
    lineVector<double> family;
  };
  const int workers = std::max(1, std::min(threadCount(), static_cast<int>(tasks.size())));
  std::vector<decodingWorker> scratch(static_cast<std::size_t>(workers));
  for (decodingWorker& w : scratch) {
    reserveViterbi(w.viterbi, largest, k, pairs);
    reserveViterbiTables(w.viterbi.tables, largestWhole, k, pairs);
    w.strain.resize(static_cast<std::size_t>(largestWhole) + 1);
    w.strainPairs.reserve(static_cast<std::size_t>(largestWhole));
    w.family.resize(data.family->scratchSize());
  }
  // The family adds its natural-log densities straight into the scores, in the model's base.
  auto emissions = [&](int tree, decodingWorker& w) {
    const emissionModel& em = e[static_cast<std::size_t>(groupOf(data, tree))];
    return [&data, &em, &w, tree](int v, double* row) {
      data.family->addLogDensities(em.model->emission, *em.cache, tree, v - 1, row,
                                   w.family.data());
    };
  };
  const auto modelOf = [&](int tree) -> const flatModel& {
    return logModels[static_cast<std::size_t>(groupOf(data, tree))];
  };
  parallelFor(static_cast<int>(tasks.size()), workers, [&](int item, int worker) {
    const task& job = tasks[static_cast<std::size_t>(item)];
    decodingWorker& w = scratch[static_cast<std::size_t>(worker)];
    const flatTree& t = data.trees[static_cast<std::size_t>(job.tree)];
    if (job.piece < 0) {
      viterbiUp(t, modelOf(job.tree), w.viterbi, emissions(job.tree, w));
      viterbiBacktrack(t, modelOf(job.tree), w.viterbi);
      w.strainPairs.clear();
      strainsOf(t, w.strain, w.strainPairs);
      take(job.tree, 1, t.n,
           decodedStates{w.viterbi.tables.state.data(), w.strain.data(), &w.strainPairs});
      return;
    }
    splitTree& s = split[static_cast<std::size_t>(job.split)];
    const std::vector<treePiece>& p = pieces[static_cast<std::size_t>(job.tree)];
    if (job.piece == static_cast<int>(p.size())) {
      strainsOf(t, s.strain, s.strainPairs);
      return;
    }
    viterbiUpPiece(
        t, modelOf(job.tree), w.viterbi, s.tables, p[static_cast<std::size_t>(job.piece)],
        s.pieceRoots.data() + static_cast<std::size_t>(job.piece) * k, emissions(job.tree, w));
  });
  if (split.empty()) return;

  // The tops, then the pieces' backtracks, then the results in runs of ids.
  const int splits = static_cast<int>(split.size());
  parallelFor(splits, std::min(workers, splits), [&](int i, int worker) {
    splitTree& s = split[static_cast<std::size_t>(i)];
    decodingWorker& w = scratch[static_cast<std::size_t>(worker)];
    s.possible = viterbiTop(data.trees[static_cast<std::size_t>(s.tree)], modelOf(s.tree),
                            w.viterbi, s.tables, pieces[static_cast<std::size_t>(s.tree)],
                            s.pieceRoots.data(), emissions(s.tree, w));
  });
  struct run {
    int split;
    int lo;
    int hi;
  };
  std::vector<run> backtracks, writes;
  for (int i = 0; i < splits; ++i) {
    const splitTree& s = split[static_cast<std::size_t>(i)];
    if (s.possible) {
      for (const treePiece& p : pieces[static_cast<std::size_t>(s.tree)]) {
        backtracks.push_back({i, p.lo, p.hi});
      }
    }
    const int n = data.trees[static_cast<std::size_t>(s.tree)].n;
    for (int lo = 1; lo <= n; lo += most) writes.push_back({i, lo, std::min(n, lo + most - 1)});
  }
  parallelFor(static_cast<int>(backtracks.size()), workers, [&](int item, int) {
    const run& r = backtracks[static_cast<std::size_t>(item)];
    splitTree& s = split[static_cast<std::size_t>(r.split)];
    viterbiBacktrackPiece(data.trees[static_cast<std::size_t>(s.tree)], modelOf(s.tree), s.tables,
                          treePiece{r.lo, r.hi});
  });
  parallelFor(static_cast<int>(writes.size()), workers, [&](int item, int) {
    const run& r = writes[static_cast<std::size_t>(item)];
    const splitTree& s = split[static_cast<std::size_t>(r.split)];
    take(s.tree, r.lo, r.hi, decodedStates{s.tables.state.data(), s.strain.data(), &s.strainPairs});
  });
}

void interfaceDecode(const emData& data, const std::vector<emModel>& groups,
                     const decodedTake& take) {
  interfaceDecode(data, groups, take, decodingPieceNodes(data, threadCount()));
}

std::vector<decodedTree> interfaceDecode(const emData& data, const std::vector<emModel>& groups) {
  std::vector<decodedTree> out(data.trees.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    out[t].path.resize(4 * static_cast<std::size_t>(data.trees[t].n));
  }
  interfaceDecode(data, groups, [&](int tree, int lo, int hi, const decodedStates& d) {
    const flatTree& t = data.trees[static_cast<std::size_t>(tree)];
    decodedTree& path = out[static_cast<std::size_t>(tree)];
    int* row = path.path.data() + 4 * static_cast<std::size_t>(lo - 1);
    for (int v = lo; v <= hi; ++v, row += 4) {
      row[0] = v;
      row[1] = d.state[v] + 1;
      row[2] = d.strain[v];
      row[3] = d.parentStrain(t, v);
    }
    if (lo == 1) path.strainPairs = *d.strainPairs;
  });
  return out;
}

}  // namespace quillon
