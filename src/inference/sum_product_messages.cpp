// The two sum-product message functions; the equations are in sum_product.h.
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "inference/message_lookup.h"
#include "inference/pair_expansions.h"
#include "inference/record_views.h"
#include "inference/sum_product.h"
#include "inference/sum_product_kernels.h"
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

normalisedMessage normalise(RealVector raw) {
  const double s = normaliseMessage(raw.data(), static_cast<int>(raw.size()));
  return {std::move(raw), s};
}

// x *= m; as with multEl, a message of another length leaves x as it is.
void multiplyMessage(RealVector& x, const RealVector& m) {
  if (m.size() != x.size()) return;
  multiplyInto(x.data(), m.data(), static_cast<int>(x.size()));
}

// Product of the messages f received from its variables other than v, and their log values.
rawMessage incomingProduct(const factorNode& factor, int f, int v, int k) {
  // Starting from ones with log 0 makes a factor without other variables yield a neutral product.
  rawMessage product{ones(k), 0.0};
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    const bool above = u < f;
    multiplyMessage(
        product.values,
        storedMessage(above ? factor.receivedFromAbove : factor.receivedFromBelow, u).values);
    product.accumulatedLog +=
        storedMessage(above ? factor.receivedFromAboveLog : factor.receivedFromBelowLog, u)
            .logValue;
  }
  return product;
}

rawMessage upSequential(const factorNode& factor, const rawMessage& incoming,
                        const transitionMatrices& t) {
  const std::size_t k = incoming.values.size();
  // The largest neighbour id is the child, because the parent-side id lies below f and the child's
  // does not.
  const RealVector& e = factor.emissions.at(max(factor.neighborVariables).value);
  const std::vector<const double*> tseq = rowsOf(t.seqMatrices.at(0), k, k);
  RealVector raw(k);
  upSequentialRaw(tseq.data(), valuesOf(e, k), incoming.values.data(), static_cast<int>(k),
                  raw.data());
  return {std::move(raw), incoming.accumulatedLog};
}

// Each child's message is looked up separately here, since a pair column needs the two messages at
// different states. The caller therefore passes only the summed log value of the incoming product.
rawMessage upDivision(const factorNode& factor, int k, double accumulatedLog,
                      const transitionMatrices& t) {
  const auto [smaller, larger] = divisionChildren(factor);
  const std::size_t kk = static_cast<std::size_t>(k);
  const int c = k * k;
  const std::vector<const double*> tdiv = rowsOf(t.divMatrices.at(0), kk, kk * kk);
  RealVector raw(kk);
  // With K = 2, column 1 is the pair (0, 1): 1/2 = 0 is the smaller child's state, and the
  // permutation maps 1 to 2, so 2/2 = 1 is the larger child's.
  upDivisionRaw(tdiv.data(), permutationOf(factor.pairPermutation, c),
                valuesOf(factor.emissions.at(smaller), kk),
                valuesOf(storedMessage(factor.receivedFromBelow, smaller).values, kk),
                valuesOf(factor.emissions.at(larger), kk),
                valuesOf(storedMessage(factor.receivedFromBelow, larger).values, kk), k, c,
                raw.data());
  return {std::move(raw), accumulatedLog};
}

RealVector downInitial(const factorNode& factor, int v, const transitionMatrices& t) {
  // The seed is filed under variable id 1, and its length sets K for this message.
  const RealVector& seed = storedMessage(factor.receivedFromAbove, 1).values;
  const RealVector& pi = t.initMatrices.at(0).at(0);
  const std::size_t k = seed.size();
  RealVector raw(k);
  downInitialRaw(seed.data(), valuesOf(pi, k), valuesOf(factor.emissions.at(v), k),
                 static_cast<int>(k), raw.data());
  return raw;
}

RealVector downSequential(const factorNode& factor, int f, int v, int k,
                          const transitionMatrices& t) {
  // Only values are multiplied here, without log values, because a downward message records just
  // its own scale.
  RealVector m = ones(k);
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    multiplyMessage(
        m, storedMessage(u < f ? factor.receivedFromAbove : factor.receivedFromBelow, u).values);
  }
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::vector<const double*> tseq = rowsOf(t.seqMatrices.at(0), kk, kk);
  RealVector raw(kk);
  downSequentialRaw(tseq.data(), valuesOf(m, kk), valuesOf(factor.emissions.at(v), kk), k,
                    raw.data());
  return raw;
}

RealVector downDivision(const factorNode& factor, int f, int v, int k,
                        const transitionMatrices& t) {
  // The two products stay apart because they are indexed differently: the parent's by the row of
  // Tdiv, the sibling's by the second half of the pair index.
  RealVector fromParent = ones(k);
  RealVector fromSibling = ones(k);
  int sibling = 0;
  for (int u : factor.neighborVariables) {
    if (u == v) continue;
    if (u < f) {
      multiplyMessage(fromParent, storedMessage(factor.receivedFromAbove, u).values);
    } else {
      multiplyMessage(fromSibling, storedMessage(factor.receivedFromBelow, u).values);
      sibling = u;
    }
  }
  const auto [smaller, larger] = divisionChildren(factor);
  const std::size_t kk = static_cast<std::size_t>(k);
  const int c = k * k;
  const std::vector<const double*> tdiv = rowsOf(t.divMatrices.at(0), kk, kk * kk);
  const pairRows pairs = pairRowsOf(factor.pairMarginalIndex, c);
  RealVector totals(kk * kk);
  // One entry per row of the pair table, so that table must have K rows for the message to fit v.
  RealVector raw(pairs.rows.size());
  // The flag v > sibling is true when v is the larger-id child. With K = 2, q = 1 then reads
  // column P[1] = 2, the pair (1, 0), so v is in state 1/2 = 0 and the sibling in state 1 % 2 = 1,
  // matching the index used for its message.
  downDivisionRaw(tdiv.data(), permutationOf(factor.pairPermutation, c), pairs.rows.data(),
                  pairs.counts.data(), static_cast<int>(pairs.rows.size()),
                  valuesOf(factor.emissions.at(smaller), kk),
                  valuesOf(factor.emissions.at(larger), kk), valuesOf(fromParent, kk),
                  valuesOf(fromSibling, kk), v > sibling, k, c, totals.data(), raw.data());
  return raw;
}

}  // namespace

void sendMessageVToFHMT(factorGraph& graph, int f, int v) {
  variableNode& variable = graph.variableNodes.at(static_cast<std::size_t>(v));
  // A leaf sending up has no other factor, so the ones become 1/K each with log value ln K. With K
  // = 2 that is 0.5 and about 0.693, and values * exp(logValue) is still 1.
  RealVector raw = ones(variable.numStates);
  double accumulatedLog = 0.0;
  if (variable.isFixed != 1) {
    for (int g : variable.neighborFactors) {
      if (g == f) continue;
      const factorNode& other = graph.factorNodes.at(static_cast<std::size_t>(g));
      // A factor with a larger id lies below v, so what it told v is in its upward list; one above
      // v answered in its downward list.
      const bool otherBelow = v < g;
      const std::vector<msgD>& list = otherBelow ? other.sentUp : other.sentDown;
      // A factor that has not sent to v yet contributes nothing.
      if (list.empty()) continue;
      multiplyMessage(raw, storedMessage(list, v).values);
      accumulatedLog += storedMessage(otherBelow ? other.sentUpLog : other.sentDownLog, v).logValue;
    }
  }
  // This must run before raw is moved into the target, as it both scales raw in place and reads
  // its sum.
  const double logValue = normalisedLog(raw.data(), variable.numStates, accumulatedLog);
  factorNode& target = graph.factorNodes.at(static_cast<std::size_t>(f));
  if (v < f) {
    // Values and log value go into parallel lists under the same id v, because later lookups
    // search each list by that id.
    target.receivedFromAbove.push_back({std::move(raw), v});
    target.receivedFromAboveLog.push_back({logValue, v});
    target.downMark = 1;
  } else {
    target.receivedFromBelow.push_back({std::move(raw), v});
    target.receivedFromBelowLog.push_back({logValue, v});
    target.upMark = 1;
  }
  // The schedule compares this count with numNeighborVariables - 1 to decide whether the factor
  // may send up, so it has to rise once per stored message.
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
    // The log values from below are added on, so the upward message covers its whole subtree:
    // scale 0.5 with incoming logs of -1.2 stores -0.693 - 1.2 = -1.893.
    factor.sentUpLog.push_back({std::log(message.scale) + raw.accumulatedLog, v});
  } else {
    // The initial flag is tested first because that factor has no parent message to combine, only
    // the seed and pi.
    const RealVector raw = factor.isInitial == 1    ? downInitial(factor, v, t)
                           : factor.isDivision == 0 ? downSequential(factor, f, v, k, t)
                                                    : downDivision(factor, f, v, k, t);
    normalisedMessage message = normalise(raw);
    factor.sentDown.push_back({std::move(message.values), v});
    factor.sentDownScale.push_back(message.scale);
    // Only this message's own ln s is kept. treeLogLikelihood adds it for factor 1 to the
    // accumulated upward log of factor 2, so nothing is counted twice.
    factor.sentDownLog.push_back({std::log(message.scale), v});
  }
  variable.receivedCount += 1;
  factor.pendingSends -= 1;
}

}  // namespace quillon
