// Records that carry training data into the Baum-Welch drivers, the posteriors of one tree, and
// the drivers' results.
#pragma once

#include "numeric/nested_types.h"

namespace quillon {

// Continuous observations: D rows, one column per node (column j belongs to node j + 1).
struct observationSequence {
  Matrix obs;
};

// Discrete observations: entry j is the 1-based symbol code of node j + 1.
struct observationSequenceDiscrete {
  IntVector obs;
};

struct nodeIndices {
  IntVector ids;
};

struct parentIndices {
  IntVector ids;
};

// n + 1 rows; row r is the state posterior of node r + 1; the last row is empty.
struct ypsilon {
  Matrix prob;
};

// n + 1 entries; entry v is the K x K joint posterior of v and its only child, else empty.
struct eijSeq {
  Array3 prob;
};

// One K x C matrix per dividing node, in increasing node id.
struct eijDiv {
  Array3 prob;
};

struct outputC {
  Matrix transMatSeq;
  Matrix transMatDiv;
  RealVector loglik;
  Matrix loglikTrees;
  Matrix mu;
  Array3 sigma;
  Matrix initProb;
};

struct outputD {
  Matrix transMatSeq;
  Matrix transMatDiv;
  Matrix initProb;
  RealVector loglik;
  Matrix loglikTrees;
  Matrix emission;
};

}  // namespace quillon
