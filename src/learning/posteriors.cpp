// Node and pairwise posteriors of one tree from the messages of a full sum-product run.
//
// For a node v, down(v) is the message the factor above v sent to v (everything above v and
// v's own emission) and up(v) the message the factor below v sent up to v (everything below v);
// a leaf has no factor below it and up(v) is all ones.
#include "learning/posteriors.h"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "inference/message_lookup.h"
#include "inference/record_views.h"
#include "learning/posterior_kernels.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// Values of the message in list addressed to peer; a missing message is a range error.
const RealVector& messageTo(const std::vector<msgD>& list, int peer) {
  return storedMessage(list, peer).values;
}

// Leaf membership by id, so that every lookup is constant time instead of a scan of leafIds.
class LeafMarks {
 public:
  explicit LeafMarks(const IntVector& leafIds) {
    for (int id : leafIds) {
      if (id < 0) continue;
      if (static_cast<std::size_t>(id) >= marks_.size()) marks_.resize(id + 1, 0);
      marks_[id] = 1;
    }
  }
  bool contains(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < marks_.size() && marks_[id] != 0;
  }

 private:
  std::vector<char> marks_;
};

const variableNode& variable(const factorGraph& graph, int v) {
  return graph.variableNodes.at(static_cast<std::size_t>(v));
}

const factorNode& factor(const factorGraph& graph, int f) {
  return graph.factorNodes.at(static_cast<std::size_t>(f));
}

const RealVector& down(const factorGraph& graph, int v) {
  return messageTo(factor(graph, variable(graph, v).neighborFactors.at(0)).sentDown, v);
}

const RealVector& up(const factorGraph& graph, int v) {
  return messageTo(factor(graph, variable(graph, v).neighborFactors.at(1)).sentUp, v);
}

// The message factor f sent up to its parent-side variable c, or ones of the given length when c
// is a leaf (nothing below it).
RealVector upFromBelow(const factorGraph& graph, const LeafMarks& leaves, int f, int c,
                       std::size_t length) {
  if (leaves.contains(c)) return ones(static_cast<int>(length));
  return messageTo(factor(graph, f).sentUp, c);
}

}  // namespace

Matrix calculateYpsilon(const factorGraph& graph, const Matrix& /*emissions*/, int n) {
  if (graph.factorNodes.empty()) throw std::out_of_range("graph without factor nodes");
  // Factor 0 never carries messages, so every row starts empty; row n stays that way.
  Matrix result(n < 0 ? 0 : static_cast<std::size_t>(n) + 1,
                zeros(static_cast<int>(graph.factorNodes[0].sentDown.size())));
  const LeafMarks leaves(graph.leafIds);
  for (int v = 1; v <= n; ++v) {
    const RealVector& d = down(graph, v);
    const std::size_t k = d.size();
    RealVector row(k);
    const double* w = leaves.contains(v) ? nullptr : valuesOf(up(graph, v), k);
    nodePosterior(d.data(), w, static_cast<int>(k), row.data());
    result[static_cast<std::size_t>(v) - 1] = std::move(row);
  }
  return result;
}

Array3 calculateEijSeq(const factorGraph& graph, const Matrix& a, const Matrix& e, int n) {
  Array3 result(n < 0 ? 0 : static_cast<std::size_t>(n) + 1);
  const std::size_t k = a.at(0).size();
  if (n < 1) return result;
  const LeafMarks leaves(graph.leafIds);
  for (int v = 1; v <= n; ++v) {
    const variableNode& node = variable(graph, v);
    const factorNode& below = factor(graph, max(node.neighborFactors).value);
    if (below.isDivision != 0 || leaves.contains(v)) continue;
    const int c = max(node.neighborVariables).value;
    const RealVector& alpha = down(graph, v);
    const RealVector beta = upFromBelow(graph, leaves, below.childFactors.at(0), c, alpha.size());
    const RealVector& ec = e.at(static_cast<std::size_t>(c) - 1);
    const std::vector<const double*> rows = rowsOf(a, k, k);
    RealVector flat(k * k);
    sequentialPairPosterior(valuesOf(alpha, k), valuesOf(beta, k), rows.data(), valuesOf(ec, k),
                            static_cast<int>(k), flat.data());
    Matrix x = zeros(static_cast<int>(k), static_cast<int>(k));
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j < k; ++j) x[i][j] = flat[i * k + j];
    }
    result[static_cast<std::size_t>(v)] = std::move(x);
  }
  return result;
}

Array3 calculateEijDiv(const factorGraph& graph, const Matrix& t, const Matrix& e,
                       const IntMatrix& pairs, int n, int k, int c) {
  Array3 result;
  if (n < 1) return result;
  const LeafMarks leaves(graph.leafIds);
  for (int v = 1; v <= n; ++v) {
    const variableNode& node = variable(graph, v);
    const factorNode& division = factor(graph, max(node.neighborFactors).value);
    if (division.isDivision == 0 || leaves.contains(v)) continue;
    Matrix x = zeros(k, c);
    const std::size_t rows = t.size();
    const std::size_t columns = t.at(0).size();
    const int above = min(node.neighborFactors).value;
    const int f1 = min(division.childFactors).value;
    const int f2 = max(division.childFactors).value;
    // The division factor lists v first, then its two children.
    IntVector children = division.neighborVariables;
    if (children.empty()) throw std::out_of_range("division factor without variables");
    children.erase(children.begin());
    const int c1 = min(children).value;
    const int c2 = max(children).value;
    const RealVector& alpha = messageTo(factor(graph, above).sentDown, v);
    const RealVector beta1 = upFromBelow(graph, leaves, f1, c1, alpha.size());
    const RealVector beta2 = upFromBelow(graph, leaves, f2, c2, alpha.size());
    const RealVector& e1 = e.at(static_cast<std::size_t>(c1) - 1);
    const RealVector& e2 = e.at(static_cast<std::size_t>(c2) - 1);
    // Child states of every pair, 0-based.
    IntVector s1(columns), s2(columns);
    for (std::size_t m = 0; m < columns; ++m) {
      const IntVector& pair = pairs.at(m);
      s1[m] = pair.at(0) - 1;
      s2[m] = pair.at(1) - 1;
      if (s1[m] < 0 || static_cast<std::size_t>(s1[m]) >= e1.size() || s2[m] < 0 ||
          static_cast<std::size_t>(s2[m]) >= e2.size()) {
        throw std::out_of_range("pair table: a state outside the emission rows");
      }
    }
    const std::vector<const double*> tRows = rowsOf(t, rows, columns);
    RealVector flat(rows * columns);
    divisionPairPosterior(valuesOf(alpha, rows), valuesOf(beta1, e1.size()),
                          valuesOf(beta2, e2.size()), tRows.data(), e1.data(), e2.data(), s1.data(),
                          s2.data(), static_cast<int>(rows), static_cast<int>(columns),
                          flat.data());
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t m = 0; m < columns; ++m) x.at(i).at(m) = flat[i * columns + m];
    }
    result.push_back(std::move(x));
  }
  return result;
}

}  // namespace quillon
