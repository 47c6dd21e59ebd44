// The two max-sum message functions; the equations are in max_sum.h.
#include <cstddef>
#include <utility>

#include "inference/max_sum.h"
#include "inference/message_lookup.h"
#include "inference/pair_expansions.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// A reduced message with its arg-max table and the key the table is stored under.
struct reducedMessage {
  RealVector values;
  IntVector argMax;
  int key = 0;
};

// x laid into every one of `rows` rows.
Matrix alongRows(const RealVector& x, std::size_t rows) {
  return repmat(x, static_cast<int>(rows), 1);
}

// Row p holds x[p] in each of `columns` columns: x varies down a column.
Matrix downColumns(const RealVector& x, std::size_t columns) {
  return transpose(repmat(x, static_cast<int>(columns), 1));
}

// Sum of the scores factor f received from its variables other than v.
RealVector incomingScore(const factorNode& factor, int f, int v, int k) {
  RealVector psi = zeros(k);
  for (int u : setdiff(factor.neighborVariables, v)) {
    const std::vector<msgD>& list = u < f ? factor.receivedFromAbove : factor.receivedFromBelow;
    psi = addEl(psi, storedMessage(list, u).values);
  }
  return psi;
}

// log2 of the two children's emission likelihoods laid over the pair index: the smaller child's
// by repeat expansion (its state is the slow half), the larger child's by permuted expansion.
struct pairEmissionScores {
  RealVector first;
  RealVector second;
};

pairEmissionScores pairEmissions(const factorNode& factor, int k) {
  const auto [smaller, larger] = divisionChildren(factor);
  return {log2M(repeatExpansion(factor.emissions.at(smaller), k)),
          log2M(permutedExpansion(factor.emissions.at(larger), k, factor.pairPermutation))};
}

reducedMessage upSequential(const factorNode& factor, int f, int v, int k,
                            const transitionMatrices& t) {
  const int child = max(factor.neighborVariables).value;
  const Matrix& seq = t.seqMatrices.at(0);
  const RealVector psi = incomingScore(factor, f, v, k);
  const Matrix table = addEl(
      addEl(alongRows(psi, seq.size()), alongRows(log2M(factor.emissions.at(child)), seq.size())),
      log2M(seq));
  if (table.size() < 2) return {{}, {}, v};
  const MaxMatrix best = maxMatrix(table, 1);
  return {best.maxValues, best.maxIndices, max(setdiff(factor.neighborVariables, v)).value};
}

reducedMessage upDivision(const factorNode& factor, int v, int k, const transitionMatrices& t) {
  const IntVector children = setdiff(factor.neighborVariables, v);
  const RealVector first =
      repeatExpansion(storedMessage(factor.receivedFromBelow, children.at(0)).values, k);
  const RealVector second = permutedExpansion(
      storedMessage(factor.receivedFromBelow, children.at(1)).values, k, factor.pairPermutation);
  const pairEmissionScores emission = pairEmissions(factor, k);
  const Matrix& div = t.divMatrices.at(0);
  const std::size_t rows = div.size();
  const Matrix table =
      addEl(addEl(addEl(addEl(alongRows(first, rows), alongRows(emission.first, rows)), log2M(div)),
                  alongRows(emission.second, rows)),
            alongRows(second, rows));
  if (table.size() < 2) return {{}, {}, v};
  const MaxMatrix best = maxMatrix(table, 1);
  return {best.maxValues, best.maxIndices, max(children).value};
}

reducedMessage downInitial(const factorNode& factor, int v, const transitionMatrices& t) {
  const RealVector& prior = t.initMatrices.at(0).at(0);
  const RealVector& seed = storedMessage(factor.receivedFromAbove, 1).values;
  RealVector values = addEl(addEl(seed, log2M(prior)), log2M(factor.emissions.at(v)));
  IntVector argMax = zerosINT(static_cast<int>(values.size()));
  return {std::move(values), std::move(argMax), v};
}

reducedMessage downSequential(const factorNode& factor, int f, int v, int k,
                              const transitionMatrices& t) {
  const Matrix& seq = t.seqMatrices.at(0);
  const std::size_t repeats = t.divMatrices.at(0).size();
  const RealVector psi = incomingScore(factor, f, v, k);
  const Matrix table =
      addEl(addEl(downColumns(psi, repeats), alongRows(log2M(factor.emissions.at(v)), repeats)),
            log2M(seq));
  if (table.size() < 2) return {{}, {}, v};
  const MaxMatrix best = maxMatrix(table, 2);
  return {best.maxValues, best.maxIndices, v};
}

reducedMessage downDivision(const factorNode& factor, int f, int v, int k,
                            const transitionMatrices& t) {
  RealVector fromParent;
  RealVector fromSibling;
  int sibling = 0;
  for (int u : setdiff(factor.neighborVariables, v)) {
    if (u < f) {
      fromParent = storedMessage(factor.receivedFromAbove, u).values;
    } else {
      fromSibling = storedMessage(factor.receivedFromBelow, u).values;
      sibling = u;
    }
  }
  // The larger child reads the pair with the children swapped, so that in both cases the pair
  // index holds the receiving child's state in its slow half.
  const int swapped = v > sibling ? 1 : 0;
  const Matrix& shape = t.divMatrices.at(swapped);
  const std::size_t rows = shape.size();

  const pairEmissionScores emission = pairEmissions(factor, k);
  const Matrix& div = t.divMatrices.at(0);
  Matrix x = addEl(addEl(alongRows(emission.first, div.size()), log2M(div)),
                   alongRows(emission.second, div.size()));
  if (swapped == 1) x = arrangeItems(x, factor.pairPermutation);

  const Matrix table = addEl(addEl(downColumns(fromParent, shape.at(0).size()), x),
                             alongRows(tiling(fromSibling, static_cast<int>(rows)), rows));
  if (table.size() < 2) return {{}, {}, v};

  const MaxMatrix columns = maxMatrix(table, 2);
  reducedMessage out{{}, {}, v};
  for (const IntVector& pairs : factor.pairMarginalIndex) {
    const valueIndex<double> best = max(getValuesIndex(columns.maxValues, pairs));
    out.values.push_back(best.value);
    out.argMax.push_back(columns.maxIndices.at(pairs.at(best.index)));
  }
  return out;
}

}  // namespace

void sendMessageVToFMSHMT(factorGraph& graph, int f, int v) {
  variableNode& variable = graph.variableNodes.at(v);
  factorNode& factor = graph.factorNodes.at(f);
  RealVector score = zeros(variable.numStates);
  if (variable.isFixed != 1) {
    for (int g : setdiff(variable.neighborFactors, f)) {
      const factorNode& other = graph.factorNodes.at(g);
      const std::vector<msgD>& list = v < g ? other.sentUp : other.sentDown;
      if (list.empty()) continue;
      score = addEl(score, storedMessage(list, v).values);
    }
  }
  if (v < f) {
    factor.receivedFromAbove.push_back({std::move(score), v});
    factor.downMark = variable.downDepth + 1;
  } else {
    factor.receivedFromBelow.push_back({std::move(score), v});
    if (variable.isFixed != 1) factor.upMark = variable.upDepth + 1;
  }
  factor.receivedCount += 1;
  variable.pendingSends -= 1;
}

void sendMessageFToVMSHMT(factorGraph& graph, int f, int v, const transitionMatrices& t) {
  factorNode& factor = graph.factorNodes.at(f);
  variableNode& variable = graph.variableNodes.at(v);
  const int k = variable.numStates;
  if (v < f) {
    reducedMessage up{{}, {}, v};
    if (factor.isInitial != 1) {
      up = factor.isDivision == 0 ? upSequential(factor, f, v, k, t) : upDivision(factor, v, k, t);
    }
    factor.argMaxUp.push_back({std::move(up.argMax), up.key});
    factor.sentUp.push_back({std::move(up.values), v});
  } else {
    reducedMessage down = factor.isInitial == 1    ? downInitial(factor, v, t)
                          : factor.isDivision == 0 ? downSequential(factor, f, v, k, t)
                                                   : downDivision(factor, f, v, k, t);
    factor.argMaxDown.push_back({std::move(down.argMax), down.key});
    factor.sentDown.push_back({std::move(down.values), v});
  }
  variable.receivedCount += 1;
  factor.pendingSends -= 1;
}

}  // namespace quillon
