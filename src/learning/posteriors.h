// Node and pairwise posteriors of one tree, read off the messages of a sum-product run.
#pragma once

#include "graph/records.h"
#include "numeric/nested_types.h"

namespace quillon {

Matrix calculateYpsilon(const factorGraph& graph, const Matrix& emissions, int n);
Array3 calculateEijSeq(const factorGraph& graph, const Matrix& a, const Matrix& e, int n);
Array3 calculateEijDiv(const factorGraph& graph, const Matrix& t, const Matrix& e,
                       const IntMatrix& pairs, int n, int k, int c);

}  // namespace quillon
