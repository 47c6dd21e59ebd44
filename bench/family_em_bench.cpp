// One iteration of the interface's EM on one generated lineage tree (K = 3, a division every 20
// nodes on average) for every registered measurement family: the family's cache of the current
// parameters, the tree's E-step with the family's statistics accumulated, and the M-step of the
// transitions and of the family. It calls the pieces fitStarts runs for each start and tree, not
// fitStarts itself, which scores the new parameters with a second E-step before it stops.
// Each family gets two columns (the discrete one code of kSymbols per node), every value
// measured, drawn from the state of each node under the same parameters the iteration starts
// from. Counters: s_per_node for the whole iteration, mstep_s_per_node for its M-step alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graph/flat_tree.h"
#include "learning/exact_em_mstep.h"
#include "learning/exact_em_tree_sums.h"
#include "lineage_generator.h"
#include "per_node.h"

namespace quillon_bench {

namespace {

constexpr int kStates = 3;
constexpr int kColumns = 2;
constexpr int kSymbols = 4;
constexpr double kDivisionEvery = 20.0;
constexpr int kNodes = 100000;

// p's value of parameter block `block`, state s, column c: blocks of kStates x kColumns, as the
// one-column families lay them out and as the Gaussian's means come first.
double at(const double* p, int block, int s, int c) {
  return p[(block * kStates + s) * kColumns + c];
}

struct familyCase {
  const char* name;
  int width;  // the measurements' width: columns, or symbols of the discrete family
  int valuesPerNode;
  std::vector<double> parameters;  // in the family's layout
  std::function<double(const double* p, int s, int c, std::mt19937_64& rng)> draw;
};

const std::vector<familyCase>& familyCases() {
  static const std::vector<familyCase> cases = {
      {"gaussian",
       kColumns,
       kColumns,
       {0.0, 0.0, 1.0, -1.0, 2.0, -2.0,  // means
        1.0, 0.3, 0.3, 0.8, 1.1, 0.3, 0.3, 0.9, 1.2, 0.3, 0.3, 1.0},
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         return at(p, 0, s, c) + std::normal_distribution<double>(0.0, 1.0)(rng);
       }},
      {"discrete",
       kSymbols,
       1,
       {0.4, 0.3, 0.2, 0.1, 0.1, 0.4, 0.3, 0.2, 0.25, 0.25, 0.25, 0.25},
       [](const double* p, int s, int, std::mt19937_64& rng) {
         const double* row = p + s * kSymbols;
         return 1.0 + std::discrete_distribution<int>(row, row + kSymbols)(rng);
       }},
      {"poisson",
       kColumns,
       kColumns,
       {1.0, 2.0, 4.0, 6.0, 9.0, 12.0},
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         return std::poisson_distribution<int>(at(p, 0, s, c))(rng);
       }},
      {"negbin",
       kColumns,
       kColumns,
       {1.0, 2.0, 4.0, 6.0, 9.0, 12.0,  // means
        0.5, 2.0, 1.0, 5.0, 3.0, 10.0},
       // A Poisson count of a gamma rate of mean mu and shape r: the standard library's negative
       // binomial takes only a whole number of successes.
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         const double mu = at(p, 0, s, c), r = at(p, 1, s, c);
         const double rate = std::gamma_distribution<double>(r, mu / r)(rng);
         return std::poisson_distribution<int>(rate)(rng);
       }},
      {"bernoulli",
       kColumns,
       kColumns,
       {0.2, 0.7, 0.5, 0.3, 0.9, 0.1},
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         return std::bernoulli_distribution(at(p, 0, s, c))(rng) ? 1.0 : 0.0;
       }},
      {"lognormal",
       kColumns,
       kColumns,
       {0.0, 0.5, 1.0, 1.5, 2.0, -0.5,  // meanlog
        0.5, 1.0, 0.8, 0.3, 1.0, 0.6},
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         return std::lognormal_distribution<double>(at(p, 0, s, c), at(p, 1, s, c))(rng);
       }},
      {"gamma",
       kColumns,
       kColumns,
       {2.0, 0.7, 5.0, 1.3, 1.0, 0.5,  // shape
        0.5, 1.0, 2.0, 1.5, 1.0, 3.0},
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         return std::gamma_distribution<double>(at(p, 0, s, c), 1.0 / at(p, 1, s, c))(rng);
       }},
      {"vonmises",
       kColumns,
       kColumns,
       {0.3, -2.0, 2.0, 1.0, -1.0, 0.0,  // mean directions
        1.0, 4.0, 10.0, 0.5, 3.0, 2.0},
       // Angles about the mean direction with the spread 1 / sqrt(kappa) of the von Mises for a
       // large kappa; every finite angle is in the support, so none need wrapping.
       [](const double* p, int s, int c, std::mt19937_64& rng) {
         const double sd = 1.0 / std::sqrt(at(p, 1, s, c));
         return at(p, 0, s, c) + std::normal_distribution<double>(0.0, sd)(rng);
       }},
  };
  return cases;
}

// Row after row, as emModel holds its matrices.
std::vector<double> rowsOf(const Matrix& m) {
  std::vector<double> out;
  for (const quillon::RealVector& row : m) out.insert(out.end(), row.begin(), row.end());
  return out;
}

void BM_FamilyEmIteration(benchmark::State& state, const std::string& name) {
  const familyCase* fc = nullptr;
  for (const familyCase& c : familyCases()) {
    if (name == c.name) fc = &c;
  }
  if (!fc) {
    state.SkipWithError("no values are drawn for this family");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  std::mt19937_64 rng(20240614u + static_cast<unsigned>(n));
  const lineage tree = randomLineage(n, kDivisionEvery, rng);
  const transitionModel transitions = randomTransitions(kStates, rng);
  quillon::measurements m;
  m.width = fc->width;
  std::vector<double>& x = m.values.emplace_back();
  std::uniform_int_distribution<int> hidden(0, kStates - 1);
  for (int u = 0; u < n; ++u) {
    const int s = hidden(rng);
    for (int c = 0; c < fc->valuesPerNode; ++c) {
      x.push_back(fc->draw(fc->parameters.data(), s, c, rng));
    }
  }
  quillon::emData data;
  data.k = kStates;
  data.trees.push_back(quillon::buildFlatTree(tree.nodeIds, tree.parentIds));
  data.family = quillon::prepareFamily(name, kStates, std::move(m));

  const quillon::emModel start = {transitions.initProb[0], rowsOf(transitions.transMatSeq),
                                  rowsOf(transitions.transMatDiv), fc->parameters};
  const quillon::emControl control;
  const quillon::pairStates pairs = quillon::standardPairStates(kStates);
  quillon::interfaceScratch scratch;
  quillon::reserveInterfaceScratch(scratch, data);
  quillon::startState s;
  s.data = &data;
  s.nodes = n;
  // The random transitions have no zero to keep.
  s.zeros = {{std::vector<char>(start.init.size(), 0), std::vector<char>(start.seq.size(), 0),
              std::vector<char>(start.div.size(), 0)}};
  s.trees.resize(1);
  // The M-step's share of the time apart: the Newton searches (gamma shape, negative binomial
  // size, von Mises concentration) are the only part whose cost is not a sweep over the nodes.
  double mStepSeconds = 0.0;
  for (auto _ : state) {
    // Every iteration starts from the same parameters, so the Newton searches repeat alike.
    s.model = {start};
    int failed = 0, group = 0;
    if (!quillon::buildEmissionModels(data, s.model, s.emissions, failed, group)) {
      state.SkipWithError("the starting parameters cannot score");
      break;
    }
    quillon::scoreTree(s, quillon::flatModelsOf(s.model, kStates), pairs, 0, scratch, s.trees[0]);
    const auto t0 = std::chrono::steady_clock::now();
    quillon::mStep(data, control, s, s.nodes);
    mStepSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(s.model[0].emission.data());
  }
  if (!s.active || !std::isfinite(s.trees[0].loglik)) {
    state.SkipWithError("the iteration did not complete");
  }
  setTimePerNode(state, n);
  state.counters["mstep_s_per_node"] =
      benchmark::Counter(mStepSeconds / n, benchmark::Counter::kAvgIterations);
}

// Every registered family, so that a new one shows here (skipped until it has values drawn).
const bool kRegistered = [] {
  for (const std::string& name : quillon::familyNames()) {
    benchmark::RegisterBenchmark(("BM_FamilyEmIteration/" + name).c_str(), BM_FamilyEmIteration,
                                 name)
        ->Arg(kNodes)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

}  // namespace quillon_bench
