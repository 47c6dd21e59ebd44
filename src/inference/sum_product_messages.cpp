// The two sum-product message functions; the equations are in sum_product.h.
#include <cmath>
#include <cstddef>
#include <utility>

#include "inference/message_lookup.h"
#include "inference/pair_expansions.h"
#include "inference/sum_product.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// A factor-to-variable message before normalisation, with the log values it was made from.
struct rawMessage {
  RealVector values;
  double accumulatedLog = 0.0;
};

// Normalises by multiplying with the reciprocal of the sum s.
struct normalisedMessage {
  RealVector values;
  double scale;
};

normalisedMessage normalise(const RealVector& raw) {
  const double s = sum(raw);
  return {multEl(raw, 1.0 / s), s};
}

// Product of the messages f received from its variables other than v, and their log values.
rawMessage incomingProduct(const factorNode& factor, int f, int v, int k) {
  rawMessage product{ones(k), 0.0};
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    const bool above = u < f;
    product.values = multEl(
        product.values,
        storedMessage(above ? factor.receivedFromAbove : factor.receivedFromBelow, u).values);
    product.accumulatedLog +=
        storedMessage(above ? factor.receivedFromAboveLog : factor.receivedFromBelowLog, u)
            .logValue;
  }
  return product;
}

Matrix alongRows(const RealVector& x, std::size_t rows) {
  return repmat(x, static_cast<int>(rows), 1);
}

rawMessage upSequential(const factorNode& factor, const rawMessage& incoming,
                        const transitionMatrices& t) {
  const RealVector& e = factor.emissions.at(max(factor.neighborVariables).value);
  const Matrix& tseq = t.seqMatrices.at(0);
  const Matrix weighted =
      multEl(multEl(alongRows(incoming.values, tseq.size()), alongRows(e, tseq.size())), tseq);
  return {sum(weighted, 1), incoming.accumulatedLog};
}

rawMessage upDivision(const factorNode& factor, int k, double accumulatedLog,
                      const transitionMatrices& t) {
  const auto [smaller, larger] = divisionChildren(factor);
  const RealVector& m1 = storedMessage(factor.receivedFromBelow, smaller).values;
  const RealVector& m2 = storedMessage(factor.receivedFromBelow, larger).values;
  const IntVector& perm = factor.pairPermutation;
  const Matrix& tdiv = t.divMatrices.at(0);
  const std::size_t rows = tdiv.size();
  Matrix w = multEl(tdiv, alongRows(repeatExpansion(factor.emissions.at(smaller), k), rows));
  w = multEl(w, alongRows(repeatExpansion(m1, k), rows));
  w = multEl(w, alongRows(permutedExpansion(factor.emissions.at(larger), k, perm), rows));
  w = multEl(w, alongRows(permutedExpansion(m2, k, perm), rows));
  return {sum(w, 1), accumulatedLog};
}

RealVector downInitial(const factorNode& factor, int v, const transitionMatrices& t) {
  const RealVector& seed = storedMessage(factor.receivedFromAbove, 1).values;
  return multEl(factor.emissions.at(v), multEl(seed, t.initMatrices.at(0).at(0)));
}

RealVector downSequential(const factorNode& factor, int f, int v, int k,
                          const transitionMatrices& t) {
  RealVector m = ones(k);
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    m = multEl(
        m, storedMessage(u < f ? factor.receivedFromAbove : factor.receivedFromBelow, u).values);
  }
  const std::size_t rows = t.divMatrices.at(0).size();
  const Matrix weighted =
      multEl(multEl(transpose(alongRows(m, rows)), alongRows(factor.emissions.at(v), rows)),
             t.seqMatrices.at(0));
  return sum(weighted, 2);
}

RealVector downDivision(const factorNode& factor, int f, int v, int k,
                        const transitionMatrices& t) {
  RealVector fromParent = ones(k);
  RealVector fromSibling = ones(k);
  int sibling = 0;
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    if (u < f) {
      fromParent = multEl(fromParent, storedMessage(factor.receivedFromAbove, u).values);
    } else {
      fromSibling = multEl(fromSibling, storedMessage(factor.receivedFromBelow, u).values);
      sibling = u;
    }
  }
  const auto [smaller, larger] = divisionChildren(factor);
  const IntVector& perm = factor.pairPermutation;
  const int sel = v > sibling ? 1 : 0;
  const Matrix& tdiv = t.divMatrices.at(0);
  Matrix x = multEl(tdiv, alongRows(repeatExpansion(factor.emissions.at(smaller), k), tdiv.size()));
  x = multEl(x, alongRows(permutedExpansion(factor.emissions.at(larger), k, perm), tdiv.size()));
  // For the larger-id child, swap the children so the target's state is the slow half.
  if (sel == 1) x = arrangeItems(x, perm);
  const Matrix& shape = t.divMatrices.at(static_cast<std::size_t>(sel));
  const Matrix parentTerm = transpose(alongRows(fromParent, shape.at(0).size()));
  const int shapeRows = static_cast<int>(shape.size());
  const Matrix siblingTerm = alongRows(tiling(fromSibling, shapeRows), shape.size());
  const RealVector pairTotals = sum(multEl(multEl(x, parentTerm), siblingTerm), 2);
  RealVector raw;
  raw.reserve(factor.pairMarginalIndex.size());
  for (const IntVector& pairs : factor.pairMarginalIndex) {
    raw.push_back(sum(arrangeItems(pairTotals, pairs)));
  }
  return raw;
}

}  // namespace

void sendMessageVToFHMT(factorGraph& graph, int f, int v) {
  variableNode& variable = graph.variableNodes.at(static_cast<std::size_t>(v));
  RealVector raw = ones(variable.numStates);
  double accumulatedLog = 0.0;
  if (variable.isFixed != 1) {
    for (int g : variable.neighborFactors) {
      if (g == f) continue;
      const factorNode& other = graph.factorNodes.at(static_cast<std::size_t>(g));
      const bool otherBelow = v < g;
      const std::vector<msgD>& list = otherBelow ? other.sentUp : other.sentDown;
      // A factor that has not sent to v yet contributes nothing.
      if (list.empty()) continue;
      raw = multEl(raw, storedMessage(list, v).values);
      accumulatedLog += storedMessage(otherBelow ? other.sentUpLog : other.sentDownLog, v).logValue;
    }
  }
  normalisedMessage message = normalise(raw);
  const double logValue = std::log(message.scale) + accumulatedLog;
  factorNode& target = graph.factorNodes.at(static_cast<std::size_t>(f));
  if (v < f) {
    target.receivedFromAbove.push_back({std::move(message.values), v});
    target.receivedFromAboveLog.push_back({logValue, v});
    target.downMark = 1;
  } else {
    target.receivedFromBelow.push_back({std::move(message.values), v});
    target.receivedFromBelowLog.push_back({logValue, v});
    target.upMark = 1;
  }
  target.receivedCount += 1;
  variable.pendingSends -= 1;
}

void sendMessageFToVHMT(factorGraph& graph, int f, int v, const transitionMatrices& t) {
  factorNode& factor = graph.factorNodes.at(static_cast<std::size_t>(f));
  variableNode& variable = graph.variableNodes.at(static_cast<std::size_t>(v));
  const int k = variable.numStates;
  if (v < f) {
    const rawMessage incoming =
        factor.isInitial == 1 ? rawMessage{ones(k), 0.0} : incomingProduct(factor, f, v, k);
    const rawMessage raw = factor.isDivision == 0
                               ? upSequential(factor, incoming, t)
                               : upDivision(factor, k, incoming.accumulatedLog, t);
    normalisedMessage message = normalise(raw.values);
    factor.sentUp.push_back({std::move(message.values), v});
    factor.sentUpScale.push_back(message.scale);
    factor.sentUpLog.push_back({std::log(message.scale) + raw.accumulatedLog, v});
  } else {
    const RealVector raw = factor.isInitial == 1    ? downInitial(factor, v, t)
                           : factor.isDivision == 0 ? downSequential(factor, f, v, k, t)
                                                    : downDivision(factor, f, v, k, t);
    normalisedMessage message = normalise(raw);
    factor.sentDown.push_back({std::move(message.values), v});
    factor.sentDownScale.push_back(message.scale);
    factor.sentDownLog.push_back({std::log(message.scale), v});
  }
  variable.receivedCount += 1;
  factor.pendingSends -= 1;
}

}  // namespace quillon
