// The model parameters shared by the decoding and the training entry points: their checks and
// their conversion into nested vectors.
#pragma once

#include "numeric/nested_types.h"
#include "r_interface/argument_checks.h"

namespace quillon {

// Sizes as passed by the caller, already checked.
struct modelSizes {
  int k;  // hidden states, at least 2
  int c;  // columns of the division matrix, K * K
  int d;  // observation components
  int m;  // observation symbols
  bool continuous;
};

// 1-based argument positions of the parameters in one entry point's argument list.
struct parameterPositions {
  int initProb;
  int transMatSeq;
  int transMatDiv;
  int emission;
  int sigma;
  int mu;
  int pairMarginalIndex;
  int pairPermutation;
};

struct modelParameters {
  Matrix initProb;
  Matrix transMatSeq;
  Matrix transMatDiv;
  Matrix emission;
  Array3 sigma;
  Matrix mu;                    // empty in discrete mode
  IntMatrix pairMarginalIndex;  // 0-based
  IntVector pairPermutation;    // 0-based
};

// K: at least 2. One hidden state cannot be decoded (its max-sum tables are empty), and a model
// trained with it could not be decoded either, so both entry points refuse it.
int checkedStateCount(SEXP x, const argumentRef& arg);
// C: the division matrix has one column per ordered pair of child states, so it must be K * K.
int checkedPairCount(SEXP x, const argumentRef& arg, int k);

// args[p - 1] is the argument at position p.
modelParameters checkedModelParameters(const char* entry, const SEXP* args,
                                       const parameterPositions& at, const modelSizes& sizes);

}  // namespace quillon
