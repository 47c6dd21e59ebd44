// RWrapperMS: max-sum decoding of one tree.
#include <cmath>
#include <string>
#include <vector>

#include "graph/flat_tree.h"
#include "inference/flat_max_sum.h"
#include "inference/flat_model.h"
#include "inference/max_sum_kernels.h"
#include "learning/emission_matrix.h"
#include "numeric/vector_helpers.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/model_arguments.h"

namespace quillon {

namespace {

constexpr const char* kEntry = "RWrapperMS";

// 1-based positions of the arguments in the decoding call.
enum position {
  kObservations = 5,
  kNodeIds = 6,
  kParentIds = 7,
  kModeLetter = 8,
  kStates = 9,
  kPairs = 10,
  kNodes = 11,
  kComponents = 12,
  kSymbols = 17,
};

constexpr parameterPositions kParameters{1, 2, 3, 4, 13, 14, 15, 16};

argumentRef arg(int at, const char* meaning) {
  return argumentRef{kEntry, at, meaning};
}

struct decodingInput {
  modelSizes sizes;
  modelParameters model;
  IntVector nodeIds;
  IntVector parentIds;  // the root's parent is 0
  Matrix observations;  // D x N, continuous mode
  IntVector codes;      // N symbol codes, discrete mode
};

decodingInput checkedDecodingInput(const SEXP* args) {
  decodingInput in;
  const char mode = checkedModeLetter(args[kModeLetter - 1], arg(kModeLetter, "emission mode"));
  if (mode != 'c' && mode != 'd') {
    rejectArgument(arg(kModeLetter, "emission mode"),
                   std::string("must start with \"c\" (continuous) or \"d\" (discrete), got \"") +
                       R_CHAR(STRING_ELT(args[kModeLetter - 1], 0)) + "\"");
  }
  in.sizes.continuous = mode == 'c';
  in.sizes.k = checkedStateCount(args[kStates - 1], arg(kStates, "K"));
  in.sizes.c = checkedPairCount(args[kPairs - 1], arg(kPairs, "C"), in.sizes.k);
  const int n = checkedCount(args[kNodes - 1], arg(kNodes, "N"), 1);
  in.sizes.d =
      checkedCount(args[kComponents - 1], arg(kComponents, "D"), in.sizes.continuous ? 1 : 0);
  in.sizes.m = checkedCount(args[kSymbols - 1], arg(kSymbols, "M"), in.sizes.continuous ? 0 : 1);
  in.model = checkedModelParameters(kEntry, args, kParameters, in.sizes);

  const argumentRef ids = arg(kNodeIds, "node ids");
  checkVectorShape(args[kNodeIds - 1], ids, n);
  checkedTree(args[kNodeIds - 1], args[kParentIds - 1], ids, arg(kParentIds, "parent ids"), true,
              in.nodeIds, in.parentIds);
  const argumentRef obs = arg(kObservations, "observations");
  if (in.sizes.continuous) {
    in.observations = checkedObservationMatrix(args[kObservations - 1], obs, in.sizes.d, n, true);
  } else {
    in.codes = checkedSymbolCodes(args[kObservations - 1], obs, n, in.sizes.m);
  }
  return in;
}

// The N x K log2 likelihoods into w.logEmission, row after row; decoding stores each Gaussian
// likelihood at single precision before taking its log.
void logEmissionValues(const decodingInput& in, maxSumWorkspace& w) {
  const int k = in.sizes.k;
  const std::size_t values = in.nodeIds.size() * static_cast<std::size_t>(k);
  double* e = w.logEmission.data();
  if (!in.sizes.continuous) {
    discreteEmissions(in.codes, in.model.emission, k, e);
  } else {
    std::vector<double> x(in.observations.size());
    for (std::size_t c = 0; c < x.size(); ++c) x[c] = in.observations[c].at(0);
    const gaussianStates states = makeGaussianStates(in.model.mu, in.model.sigma, k, x.data());
    gaussianEmissions(states, in.observations, x.data(), e);
    for (std::size_t i = 0; i < values; ++i) e[i] = static_cast<double>(static_cast<float>(e[i]));
  }
  for (std::size_t i = 0; i < values; ++i) e[i] = std::log2(e[i]);
}

SEXP decodingResult(const decodedTree& tree) {
  static const char* const names[] = {"maxPath", "strainParents", "dims"};
  SEXP list = protectedNamedList(names, 3);
  SET_VECTOR_ELT(list, 0, RPREPAREVECT(tree.path));
  // A tree without divisions has no strain pairs: an empty vector of shape 0 x 2.
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(tree.strainPairs));
  const double pairs = static_cast<double>(tree.strainPairs.size() / 2);
  SET_VECTOR_ELT(list, 2, RPREPAREVECT(RealVector{pairs, 2.0}));
  Rf_unprotect(1);
  return list;
}

SEXP decode(const SEXP* args) {
  // Every argument is checked before the first likelihood is computed.
  const decodingInput in = checkedDecodingInput(args);
  const modelParameters& p = in.model;
  const flatTree tree = buildFlatTree(in.nodeIds, in.parentIds);
  const flatModel model = makeFlatModel(p.initProb, p.transMatSeq, p.transMatDiv, p.pairPermutation,
                                        p.pairMarginalIndex);
  decodedTree out;
  {
    // Released before R allocates the result, so that the result can take their memory.
    maxSumWorkspace w;
    reserveMaxSum(w, tree.n, model.k, model.c);
    logEmissionValues(in, w);
    sizeDecodedTree(out, tree);
    maxSumDecodeLog2(tree, log2FlatModel(model), kBestPairStart, w, out);
  }
  return decodingResult(out);
}

}  // namespace

}  // namespace quillon
extern "C" SEXP RWrapperMS(SEXP initProb, SEXP transMatSeq, SEXP transMatDiv, SEXP emission,
                           SEXP observations, SEXP nodeIds, SEXP parentIds, SEXP mode, SEXP k,
                           SEXP c, SEXP n, SEXP d, SEXP sigma, SEXP mu, SEXP pairMarginalIndex,
                           SEXP pairPermutation, SEXP m) {
  return quillon::entryCallWith(quillon::decode, initProb, transMatSeq, transMatDiv, emission,
                                observations, nodeIds, parentIds, mode, k, c, n, d, sigma, mu,
                                pairMarginalIndex, pairPermutation, m);
}
