#include "learning/flat_estep.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace quillon {

pairStates pairStatesOf(const IntMatrix& pairTable, int k, int c) {
  if (pairTable.size() < static_cast<std::size_t>(c)) {
    throw std::out_of_range("pair table: fewer rows than pairs");
  }
  pairStates p;
  for (std::size_t m = 0; m < static_cast<std::size_t>(c); ++m) {
    const int a = pairTable[m].at(0) - 1;
    const int b = pairTable[m].at(1) - 1;
    if (a < 0 || a >= k || b < 0 || b >= k)
      throw std::out_of_range("pair table: state outside 1..K");
    p.first.push_back(a);
    p.second.push_back(b);
  }
  return p;
}

void reserveEStep(eStepWorkspace& w, int n, int k, int c, int scratch) {
  reserveSumProduct(w.messages, n, k, c);
  w.emissions.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  w.pair.resize(static_cast<std::size_t>(k) * static_cast<std::size_t>(c));
  w.scratch.resize(static_cast<std::size_t>(scratch));
}

void reserveSums(treeEStepSums& out, int n, int k, int c, int slots) {
  const std::size_t many = static_cast<std::size_t>(slots) * static_cast<std::size_t>(k);
  out.posteriors.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  out.sequential.resize(many * static_cast<std::size_t>(k));
  out.division.resize(many * static_cast<std::size_t>(c));
}

void flatTreeEStep(const flatTree& tree, const flatModel& model, const pairStates& pairs,
                   bool withPairs, eStepWorkspace& w, treeEStepSums& out, bool fromLogs) {
  const int k = model.k;
  const std::size_t kk = static_cast<std::size_t>(k);
  double* rows = w.emissions.data();
  const double* e = rows;
  auto em = [e, kk](int v) { return e + static_cast<std::size_t>(v - 1) * kk; };
  sumProductStore& s = w.messages;
  auto upOf = [&tree, &s](int v) { return tree.isLeaf(v) ? nullptr : s.up(v); };
  auto posteriorOf = [&](int v) {
    flatNodePosterior(tree, s, v, out.posteriors.data() + static_cast<std::size_t>(v - 1) * kk);
  };
  const auto up = [fromLogs, rows, kk](int v) {
    if (fromLogs) scaleLogRow(rows + static_cast<std::size_t>(v - 1) * kk, static_cast<int>(kk));
  };
  if (!withPairs) {
    sumProductSweepsWith(tree, model, e, s, up, posteriorOf);
    out.logLikelihood = flatLogLikelihood(s);
    return;
  }
  const std::size_t seqSize = kk * kk;
  const std::size_t divSize = kk * static_cast<std::size_t>(model.c);
  const std::size_t slots = static_cast<std::size_t>(tree.slots());
  std::fill(out.sequential.begin(), out.sequential.begin() + slots * seqSize, 0.0);
  std::fill(out.division.begin(), out.division.begin() + slots * divSize, 0.0);
  // The node and pair posteriors of v are made where the downward sweep reaches v, while its
  // messages are in cache and between the sweep's dependent steps.
  sumProductSweepsWith(tree, model, e, s, up, [&](int v) {
    posteriorOf(v);
    const int a = tree.firstChild(v);
    if (a == 0) return;
    const int b = tree.secondChild(v);
    const std::size_t slot = static_cast<std::size_t>(tree.slotOf(v));
    if (b == 0) {
      sequentialPairPosterior(s.down(v), upOf(a), model.seqRowsOf(tree.classOf(v)), em(a), k,
                              w.pair.data());
      double* total = out.sequential.data() + slot * seqSize;
      for (std::size_t i = 0; i < seqSize; ++i) total[i] += w.pair[i];
    } else {
      divisionPairPosterior(s.down(v), upOf(a), upOf(b), model.divRowsOf(tree.classOf(v)), em(a),
                            em(b), pairs.first.data(), pairs.second.data(), k, model.c,
                            w.pair.data());
      double* total = out.division.data() + slot * divSize;
      for (std::size_t i = 0; i < divSize; ++i) total[i] += w.pair[i];
    }
  });
  out.logLikelihood = flatLogLikelihood(s);
}

}  // namespace quillon
