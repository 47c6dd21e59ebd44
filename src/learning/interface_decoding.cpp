#include "learning/interface_decoding.h"

#include <algorithm>
#include <cstddef>

#include "graph/tree_pieces.h"
#include "inference/flat_viterbi.h"
#include "learning/group_pools.h"
#include "learning/interface_emissions.h"
#include "numeric/cache_lines.h"
#include "numeric/node_runs.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

// A tree in pieces keeps its own tables, written by the threads of its pieces.
struct splitTree {
  int tree = 0;
  viterbiTables tables;
  scratchArray<double> pieceRoots;  // k per piece
  scratchArray<int> strain;
  std::vector<int> strainPairs;
  bool possible = true;
};

// One job of the first round: a whole tree, the upward sweep of a piece, or the strains of a tree
// in pieces, weighed by its nodes.
struct decodingTask {
  int tree;
  int piece;  // -1: the whole tree; pieces.size(): the strains of a tree in pieces
  int split;
  int nodes;
};

struct decodingWorker {
  viterbiWorkspace viterbi;
  scratchArray<int> strain;
  std::vector<int> strainPairs;
  lineVector<double> family;
};

// The pieces of every tree of more than `most` nodes (none for the others, or with most = 0).
std::vector<std::vector<treePiece>> piecesOf(const emData& data, int most) {
  const int count = static_cast<int>(data.trees.size());
  std::vector<std::vector<treePiece>> pieces(data.trees.size());
  if (most <= 0) return pieces;
  const int readers = std::max(1, std::min(threadCount(), count));
  std::vector<scratchArray<int>> sizes(static_cast<std::size_t>(readers));
  for (scratchArray<int>& s : sizes) s.resize(static_cast<std::size_t>(largestTree(data)) + 1);
  for (std::size_t t = 0; t < pieces.size(); ++t) {
    if (data.trees[t].n > most) pieces[t].reserve(piecesAtMost(data.trees[t].n, most));
  }
  parallelFor(count, readers, [&](int tree, int worker) {
    const std::size_t t = static_cast<std::size_t>(tree);
    treePieces(data.trees[t], most, sizes[static_cast<std::size_t>(worker)].data(), pieces[t]);
  });
  return pieces;
}

// The first round's jobs, the largest first.
std::vector<decodingTask> firstRound(const emData& data,
                                     const std::vector<std::vector<treePiece>>& pieces,
                                     const std::vector<splitTree>& split) {
  std::vector<decodingTask> tasks;
  for (std::size_t t = 0; t < pieces.size(); ++t) {
    if (pieces[t].empty()) tasks.push_back({static_cast<int>(t), -1, -1, data.trees[t].n});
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
                   [](const decodingTask& a, const decodingTask& b) { return a.nodes > b.nodes; });
  return tasks;
}

}  // namespace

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
  const int k = data.k;
  int pairs = 0;
  for (const flatModel& m : logModels) pairs = std::max(pairs, m.c);
  const std::vector<std::vector<treePiece>> pieces = piecesOf(data, most);
  std::vector<splitTree> split;
  int largestWhole = 0;
  for (std::size_t t = 0; t < pieces.size(); ++t) {
    const int n = data.trees[t].n;
    if (pieces[t].empty()) {
      largestWhole = std::max(largestWhole, n);
      continue;
    }
    splitTree& s = split.emplace_back();
    s.tree = static_cast<int>(t);
    reserveViterbiTables(s.tables, n, k, pairs);
    s.pieceRoots.resize(pieces[t].size() * static_cast<std::size_t>(k));
    s.strain.resize(static_cast<std::size_t>(n) + 1);
    // Two pairs of values for the daughters of each division, at most n - 1 of them.
    s.strainPairs.reserve(2 * static_cast<std::size_t>(n));
  }
  const std::vector<decodingTask> tasks = firstRound(data, pieces, split);
  const int workers = std::max(1, std::min(threadCount(), static_cast<int>(tasks.size())));
  std::vector<decodingWorker> scratch(static_cast<std::size_t>(workers));
  for (decodingWorker& w : scratch) {
    reserveViterbi(w.viterbi, largestTree(data), k, pairs);
    reserveViterbiTables(w.viterbi.tables, largestWhole, k, pairs);
    w.strain.resize(static_cast<std::size_t>(largestWhole) + 1);
    w.strainPairs.reserve(2 * static_cast<std::size_t>(largestWhole));
    w.family.resize(data.family->scratchSize());
  }
  // The family adds its natural-log densities straight into the scores, in the model's base.
  const auto emissions = [&](int tree, decodingWorker& w) {
    const emissionModel& em = e[static_cast<std::size_t>(groupOf(data, tree))];
    return [&data, &em, &w, tree](int v, double* row) {
      data.family->addLogDensities(em.model->emission, *em.cache, tree, v - 1, row,
                                   w.family.data());
    };
  };
  const auto modelOf = [&](int tree) -> const flatModel& {
    return logModels[static_cast<std::size_t>(groupOf(data, tree))];
  };
  const auto treeOf = [&](int tree) -> const flatTree& {
    return data.trees[static_cast<std::size_t>(tree)];
  };

  parallelFor(static_cast<int>(tasks.size()), workers, [&](int item, int worker) {
    const decodingTask& job = tasks[static_cast<std::size_t>(item)];
    decodingWorker& w = scratch[static_cast<std::size_t>(worker)];
    const flatTree& t = treeOf(job.tree);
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
    s.possible = viterbiTop(treeOf(s.tree), modelOf(s.tree),
                            scratch[static_cast<std::size_t>(worker)].viterbi, s.tables,
                            pieces[static_cast<std::size_t>(s.tree)], s.pieceRoots.data(),
                            emissions(s.tree, scratch[static_cast<std::size_t>(worker)]));
  });
  struct run {
    int split;
    int lo;
    int hi;
  };
  std::vector<run> backtracks;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < splits; ++i) {
    const splitTree& s = split[static_cast<std::size_t>(i)];
    // An impossible tree has all its states already.
    if (s.possible) {
      for (const treePiece& p : pieces[static_cast<std::size_t>(s.tree)]) {
        backtracks.push_back({i, p.lo, p.hi});
      }
    }
    sizes.push_back(static_cast<std::size_t>(treeOf(s.tree).n));
  }
  const std::vector<nodeRun> writes = nodeRuns(sizes, static_cast<std::size_t>(most));
  parallelFor(static_cast<int>(backtracks.size()), workers, [&](int item, int) {
    const run& r = backtracks[static_cast<std::size_t>(item)];
    splitTree& s = split[static_cast<std::size_t>(r.split)];
    viterbiBacktrackPiece(treeOf(s.tree), modelOf(s.tree), s.tables, treePiece{r.lo, r.hi});
  });
  parallelFor(static_cast<int>(writes.size()), workers, [&](int item, int) {
    const nodeRun& r = writes[static_cast<std::size_t>(item)];
    const splitTree& s = split[r.tree];
    take(s.tree, static_cast<int>(r.from) + 1, static_cast<int>(r.to),
         decodedStates{s.tables.state.data(), s.strain.data(), &s.strainPairs});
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
