// Checks and conversion of the training arguments.
#include "r_interface/training_arguments.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "learning/tree_estep.h"
#include "numeric/parallel.h"
#include "numeric/scratch_array.h"
#include "r_interface/argument_checks.h"

namespace quillon {

namespace {

// 1-based positions of the arguments in the training call.
enum position {
  kObservations = 5,
  kNodeIds = 6,
  kParentIds = 7,
  kModeLetter = 10,
  kPairTable = 11,
  kStates = 12,
  kPairs = 13,
  kTrees = 14,
  kComponents = 15,
  kSymbols = 16,
};

constexpr parameterPositions kParameters{1, 2, 3, 4, 17, 18, 8, 9};

struct treeReaders {
  numericReader ids;
  numericReader parents;
  numericReader obs;
};

// Reads and checks the trees' ids, parents and observations on the worker threads. That needs
// every vector in memory (not deferred by ALTREP) and of the right shape; it returns false when
// one is not, or when any value is refused. The caller then checks tree after tree on this thread,
// which reports the first problem in tree order, exactly as if nothing had run before.
template <typename Arg>
bool readTreesInParallel(trainingArguments& a, const Arg& arg, SEXP observations, SEXP nodeIds,
                         SEXP parentIds) {
  const std::size_t trees = static_cast<std::size_t>(a.t);
  std::vector<treeReaders> readers;
  readers.reserve(trees);
  std::vector<std::size_t> sizes;
  sizes.reserve(trees);
  std::size_t largest = 0;
  try {
    for (int i = 0; i < a.t; ++i) {
      SEXP ids = VECTOR_ELT(nodeIds, i);
      SEXP parents = VECTOR_ELT(parentIds, i);
      SEXP obs = VECTOR_ELT(observations, i);
      checkTreeShapes(ids, parents, arg(kNodeIds, "node ids", i + 1),
                      arg(kParentIds, "parent ids", i + 1));
      const int n = static_cast<int>(Rf_xlength(ids));
      const argumentRef obsArg = arg(kObservations, "observations", i + 1);
      if (a.sizes.continuous) {
        checkMatrixShape(obs, obsArg, a.sizes.d, n, true);
      } else {
        checkVectorShape(obs, obsArg, n);
      }
      readers.push_back({numericReader(ids), numericReader(parents), numericReader(obs)});
      const treeReaders& r = readers.back();
      if (!r.ids.inMemory() || !r.parents.inMemory() || !r.obs.inMemory()) return false;
      sizes.push_back(static_cast<std::size_t>(n));
      largest = std::max(largest, sizes.back());
    }
  } catch (const ArgumentError&) {
    return false;
  }
  // Everything is allocated here; the workers only resize within what was reserved.
  const int workers = std::max(1, std::min(threadCount(), a.t));
  std::vector<scratchArray<int>> position(static_cast<std::size_t>(workers));
  for (scratchArray<int>& p : position) p.reserve(largest + 1);
  for (std::size_t t = 0; t < trees; ++t) {
    const std::size_t n = sizes[t];
    a.nodeIds[t].ids.reserve(n);
    a.parentIds[t].ids.reserve(n);
    if (a.sizes.continuous) {
      a.continuous[t].obs.resize(static_cast<std::size_t>(a.sizes.d));
      for (RealVector& row : a.continuous[t].obs) row.reserve(n);
    } else {
      a.discrete[t].obs.reserve(n);
    }
  }
  std::vector<char> passed(trees, 0);
  parallelFor(a.t, workers, [&](int item, int worker) {
    const std::size_t t = static_cast<std::size_t>(item);
    const treeReaders& r = readers[t];
    const std::size_t n = sizes[t];
    IntVector& ids = a.nodeIds[t].ids;
    IntVector& parents = a.parentIds[t].ids;
    scratchArray<int>& at = position[static_cast<std::size_t>(worker)];
    ids.resize(n);
    parents.resize(n);
    at.resize(n + 1);
    bool ok = treeValuesPass(r.ids, r.parents, static_cast<R_xlen_t>(n), ids.data(), parents.data(),
                             at.data());
    if (ok && a.sizes.continuous) {
      Matrix& rows = a.continuous[t].obs;
      for (RealVector& row : rows) row.resize(n);
      ok = observationsPass(r.obs, a.sizes.d, static_cast<int>(n), rows);
    } else if (ok) {
      a.discrete[t].obs.resize(n);
      ok = symbolCodesPass(r.obs, static_cast<int>(n), a.sizes.m, a.discrete[t].obs.data());
    }
    passed[t] = ok ? 1 : 0;
  });
  return std::find(passed.begin(), passed.end(), 0) == passed.end();
}

}  // namespace

trainingArguments checkedTrainingArguments(const char* entry, const SEXP* args) {
  const auto arg = [entry](int at, const char* meaning, int tree = 0) {
    return argumentRef{entry, at, meaning, tree};
  };
  trainingArguments a;
  a.mode = checkedModeLetter(args[kModeLetter - 1], arg(kModeLetter, "emission mode"));
  a.sizes.continuous = a.mode == 'c';
  a.sizes.k = checkedStateCount(args[kStates - 1], arg(kStates, "K"));
  a.sizes.c = checkedPairCount(args[kPairs - 1], arg(kPairs, "C"), a.sizes.k);
  a.t = checkedCount(args[kTrees - 1], arg(kTrees, "T"), 1);
  a.sizes.d =
      checkedCount(args[kComponents - 1], arg(kComponents, "D"), a.sizes.continuous ? 1 : 0);
  a.sizes.m = checkedCount(args[kSymbols - 1], arg(kSymbols, "M"), a.sizes.continuous ? 0 : 1);
  a.model = checkedModelParameters(entry, args, kParameters, a.sizes);
  a.pairTable =
      checkedPairTable(args[kPairTable - 1], arg(kPairTable, "pair table"), a.sizes.k, a.sizes.c);

  SEXP observations = args[kObservations - 1];
  SEXP nodeIds = args[kNodeIds - 1];
  SEXP parentIds = args[kParentIds - 1];
  checkListLength(observations, arg(kObservations, "observations"), a.t);
  checkListLength(nodeIds, arg(kNodeIds, "node ids"), a.t);
  checkListLength(parentIds, arg(kParentIds, "parent ids"), a.t);
  const std::size_t trees = static_cast<std::size_t>(a.t);
  a.nodeIds.resize(trees);
  a.parentIds.resize(trees);
  if (a.sizes.continuous) {
    a.continuous.resize(trees);
  } else {
    a.discrete.resize(trees);
  }
  if (readTreesInParallel(a, arg, observations, nodeIds, parentIds)) return a;
  for (int i = 0; i < a.t; ++i) {
    const std::size_t tree = static_cast<std::size_t>(i);
    checkedTree(VECTOR_ELT(nodeIds, i), VECTOR_ELT(parentIds, i), arg(kNodeIds, "node ids", i + 1),
                arg(kParentIds, "parent ids", i + 1), false, a.nodeIds[tree].ids,
                a.parentIds[tree].ids);
    const int n = static_cast<int>(a.nodeIds[tree].ids.size());
    const argumentRef obs = arg(kObservations, "observations", i + 1);
    if (a.sizes.continuous) {
      a.continuous[tree].obs =
          checkedObservationMatrix(VECTOR_ELT(observations, i), obs, a.sizes.d, n, false);
    } else {
      a.discrete[tree].obs = checkedSymbolCodes(VECTOR_ELT(observations, i), obs, n, a.sizes.m);
    }
  }
  return a;
}

bool isTrainableTree(const trainingArguments& a, int tree) {
  return passesTreeTest(a.parentIds.at(static_cast<std::size_t>(tree)).ids);
}

}  // namespace quillon
