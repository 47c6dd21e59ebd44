// The two max-sum message functions; the equations are in max_sum.h.
#include <cstddef>
#include <utility>

#include "inference/max_sum.h"
#include "inference/max_sum_kernels.h"
#include "inference/message_lookup.h"
#include "inference/pair_expansions.h"
#include "inference/record_views.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// A reduced message with its arg-max table and the key the table is stored under.
struct reducedMessage {
  RealVector values;
  IntVector argMax;
  // Id the arg-max table is filed under: the larger child for an upward message, the receiver v
  // for a downward one or an empty result.
  int key = 0;
};

// score += m; as with addEl, a score of another length (the empty messages of a one-state model)
// leaves score as it is.
void addScore(RealVector& score, const RealVector& m) {
  if (m.size() != score.size()) return;
  addInto(score.data(), m.data(), static_cast<int>(score.size()));
}

// Sum of the scores factor f received from its variables other than v.
RealVector incomingScore(const factorNode& factor, int f, int v, int k) {
  RealVector psi = zeros(k);
  // Ids tell the side a message came from: a parent's id is below its factor's, a child's above.
  // Each message must already have been delivered, since storedMessage throws for a missing one.
  for (int u : setdiff(factor.neighborVariables, v)) {
    const std::vector<msgD>& list = u < f ? factor.receivedFromAbove : factor.receivedFromBelow;
    addScore(psi, storedMessage(list, u).values);
  }
  return psi;
}

// log2 of a matrix of k rows and `cols` columns, with its row pointers.
struct logRows {
  Matrix values;
  std::vector<const double*> rows;
};

// The row pointers refer to the inner buffers of out.values. Returning out moves or elides it,
// which keeps those buffers; a copied logRows would still point into its source.
logRows log2Rows(const Matrix& m, std::size_t k, std::size_t cols) {
  logRows out{log2M(m), {}};
  out.rows = rowsOf(out.values, k, cols);
  return out;
}

RealVector log2Row(const RealVector& e, std::size_t k) {
  // Called only for its length check, because the kernels read k entries through a bare pointer
  // and would run past a shorter row.
  valuesOf(e, k);
  return log2M(e);
}

// For one parent state, child scores psi + e of {-1, -2} and a log transition row of {-3, -1} give
// candidates -4 and -3, so the message entry is -3 and the table entry 1.
reducedMessage upSequential(const factorNode& factor, int f, int v, int k,
                            const transitionMatrices& t) {
  const int child = max(factor.neighborVariables).value;
  const Matrix& seq = t.seqMatrices.at(0);
  // The empty result is filed under v, and addScore later ignores it because its length differs
  // from that of the running score.
  if (seq.size() < 2) return {{}, {}, v};
  const std::size_t kk = static_cast<std::size_t>(k);
  const RealVector psi = incomingScore(factor, f, v, k);
  const logRows lseq = log2Rows(seq, kk, kk);
  reducedMessage out{RealVector(kk), IntVector(kk),
                     max(setdiff(factor.neighborVariables, v)).value};
  maxUpSequential(lseq.rows.data(), log2Row(factor.emissions.at(child), kk).data(), psi.data(), k,
                  out.values.data(), out.argMax.data());
  return out;
}

reducedMessage upDivision(const factorNode& factor, int v, int k, const transitionMatrices& t) {
  // children.at(0) supplies the message that is summed with the emissions of `smaller`, so the
  // smaller child has to come first in this list; in the other order each message would meet the
  // wrong child's emissions.
  const IntVector children = setdiff(factor.neighborVariables, v);
  const Matrix& div = t.divMatrices.at(0);
  if (div.size() < 2) return {{}, {}, v};
  const auto [smaller, larger] = divisionChildren(factor);
  const std::size_t kk = static_cast<std::size_t>(k);
  const int c = k * k;
  const logRows ldiv = log2Rows(div, kk, kk * kk);
  // Entries of this table are pair indices, not states: with k = 2, an entry of 2 means state 1
  // for the smaller child and state 0 for the larger.
  reducedMessage out{RealVector(kk), IntVector(kk), max(children).value};
  maxUpDivision(ldiv.rows.data(), permutationOf(factor.pairPermutation, c),
                valuesOf(storedMessage(factor.receivedFromBelow, children.at(0)).values, kk),
                log2Row(factor.emissions.at(smaller), kk).data(),
                valuesOf(storedMessage(factor.receivedFromBelow, children.at(1)).values, kk),
                log2Row(factor.emissions.at(larger), kk).data(), k, c, out.values.data(),
                out.argMax.data());
  return out;
}

reducedMessage downInitial(const factorNode& factor, int v, const transitionMatrices& t) {
  // The seed is looked up under peer id 1, and its length, not numStates, sets the size of the
  // message. A seed of 0, a root probability of 0.5 and an emission of 0.25 give (0 - 1) - 2 = -3.
  const RealVector& seed = storedMessage(factor.receivedFromAbove, 1).values;
  const std::size_t k = seed.size();
  const RealVector lpi = log2Row(t.initMatrices.at(0).at(0), k);
  reducedMessage out{RealVector(k), IntVector(k), v};
  maxDownInitial(seed.data(), lpi.data(), log2Row(factor.emissions.at(v), k).data(),
                 static_cast<int>(k), out.values.data(), out.argMax.data());
  return out;
}

reducedMessage downSequential(const factorNode& factor, int f, int v, int k,
                              const transitionMatrices& t) {
  if (t.divMatrices.at(0).size() < 2) return {{}, {}, v};
  const std::size_t kk = static_cast<std::size_t>(k);
  const RealVector psi = incomingScore(factor, f, v, k);
  const logRows lseq = log2Rows(t.seqMatrices.at(0), kk, kk);
  // The table is indexed by the state of v and holds parent states, which is the direction the
  // decoding walk reads it in.
  reducedMessage out{RealVector(kk), IntVector(kk), v};
  maxDownSequential(lseq.rows.data(), psi.data(), log2Row(factor.emissions.at(v), kk).data(), k,
                    out.values.data(), out.argMax.data());
  return out;
}

reducedMessage downDivision(const factorNode& factor, int f, int v, int k,
                            const transitionMatrices& t) {
  // The two messages stay separate instead of being summed by incomingScore, because the parent's
  // is added per row of the pair table and the sibling's per column.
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
  const Matrix& div = t.divMatrices.at(0);
  if (div.size() < 2) return {{}, {}, v};
  const auto [smaller, larger] = divisionChildren(factor);
  const std::size_t kk = static_cast<std::size_t>(k);
  const int c = k * k;
  const logRows ldiv = log2Rows(div, kk, kk * kk);
  // The rows of this table, not k, set the length of the message. The view points into
  // factor.pairMarginalIndex, which must stay unchanged until the kernel returns.
  const pairRows pairs = pairRowsOf(factor.pairMarginalIndex, c);
  RealVector colBest(static_cast<std::size_t>(c));
  IntVector colArg(static_cast<std::size_t>(c));
  // With k = 2 and v the larger child, column 1 means v in state 0 and its sibling in state 1. The
  // permutation turns it into pair 2, which reads the smaller child's emission for state 1 and the
  // larger's for state 0.
  reducedMessage out{RealVector(pairs.rows.size()), IntVector(pairs.rows.size()), v};
  // The larger child reads the pair with the children swapped, so that in both cases the pair
  // index holds the receiving child's state in its slow half.
  maxDownDivision(ldiv.rows.data(), permutationOf(factor.pairPermutation, c), pairs.rows.data(),
                  pairs.counts.data(), static_cast<int>(pairs.rows.size()),
                  log2Row(factor.emissions.at(smaller), kk).data(),
                  log2Row(factor.emissions.at(larger), kk).data(), valuesOf(fromParent, kk),
                  valuesOf(fromSibling, kk), v > sibling, k, c, kBestPairStart, colBest.data(),
                  colArg.data(), out.values.data(), out.argMax.data());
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
      // A factor with a larger id lies below v, so its message to v went upward. A list that holds
      // entries for other peers but none for v is not skipped: storedMessage throws.
      const std::vector<msgD>& list = v < g ? other.sentUp : other.sentDown;
      if (list.empty()) continue;
      addScore(score, storedMessage(list, v).values);
    }
  }
  if (v < f) {
    factor.receivedFromAbove.push_back({std::move(score), v});
    factor.downMark = variable.downDepth + 1;
  } else {
    factor.receivedFromBelow.push_back({std::move(score), v});
    // A fixed variable still delivers its zeros but leaves upMark as it was; the downward branch
    // sets downMark without this test.
    if (variable.isFixed != 1) factor.upMark = variable.upDepth + 1;
  }
  // Each call appends an entry and moves both counters, so sending the same message twice would
  // leave a duplicate in the list and the counters off by one.
  factor.receivedCount += 1;
  variable.pendingSends -= 1;
}

void sendMessageFToVMSHMT(factorGraph& graph, int f, int v, const transitionMatrices& t) {
  factorNode& factor = graph.factorNodes.at(f);
  variableNode& variable = graph.variableNodes.at(v);
  const int k = variable.numStates;
  if (v < f) {
    // For an initial factor these empty vectors are what gets stored, so the lists and counters
    // advance as for other sends.
    reducedMessage up{{}, {}, v};
    if (factor.isInitial != 1) {
      up = factor.isDivision == 0 ? upSequential(factor, f, v, k, t) : upDivision(factor, v, k, t);
    }
    // The two lists can use different keys: the message is filed under its receiver v, the table
    // under the child it describes.
    factor.argMaxUp.push_back({std::move(up.argMax), up.key});
    factor.sentUp.push_back({std::move(up.values), v});
  } else {
    reducedMessage down = factor.isInitial == 1    ? downInitial(factor, v, t)
                          : factor.isDivision == 0 ? downSequential(factor, f, v, k, t)
                                                   : downDivision(factor, f, v, k, t);
    // parentStateOf finds this table by child id, which works because the three downward functions
    // return v as the key, even with an empty table.
    factor.argMaxDown.push_back({std::move(down.argMax), down.key});
    factor.sentDown.push_back({std::move(down.values), v});
  }
  variable.receivedCount += 1;
  factor.pendingSends -= 1;
}

}  // namespace quillon
