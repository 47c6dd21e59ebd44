// Checks and conversion of the training arguments.
#include "r_interface/training_arguments.h"

#include <cstddef>

#include "learning/tree_estep.h"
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
