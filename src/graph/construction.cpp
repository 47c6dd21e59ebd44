/*
 * Turns a rooted tree, given as node ids with their parent ids, into a factor graph for message
 * passing. Variable x sits in slot x and the factor joining it to its children in slot x + 1, with
 * one more factor above the root. A single pass over the nodes fills both kinds of record, numbers
 * the strains and sorts the factors into division and sequential ones. Parents have to precede
 * their children in the list, since a child reads its parent's strain from the record already
 * filled.
 */
#include "graph/construction.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

#include "numeric/construction.h"
#include "numeric/reductions.h"

namespace quillon {

namespace {

// The neighbour list of a record: one side alone when the other is empty, else the sorted union.
// Construction hands over sorted sides, whose union needs no sorted copies.
IntVector joinSides(const IntVector& parentSide, const IntVector& childSide) {
  // The single side is returned as it stands, so {5, 2} with an empty partner keeps its order,
  // whereas two filled sides come back ascending.
  if (parentSide.empty()) return childSide;
  if (childSide.empty()) return parentSide;
  if (!std::is_sorted(parentSide.begin(), parentSide.end()) ||
      !std::is_sorted(childSide.begin(), childSide.end())) {
    return unionV(parentSide, childSide);
  }
  IntVector joined;
  joined.reserve(parentSide.size() + childSide.size());
  std::set_union(parentSide.begin(), parentSide.end(), childSide.begin(), childSide.end(),
                 std::back_inserter(joined));
  return joined;
}

// Row positions of every node's children, in row order, indexed by parent id. The root's row is
// left out: its parent entry carries no meaning. Built once so that construction stays linear.
std::vector<IntVector> childRowsByParent(const IntVector& nodeIds, const IntVector& parentIds,
                                         int idLimit) {
  std::vector<IntVector> rows(static_cast<std::size_t>(std::max(idLimit, 0)));
  for (std::size_t i = 1; i < nodeIds.size(); ++i) {
    // at throws std::out_of_range when parentIds is shorter than nodeIds.
    int p = parentIds.at(i);
    // A parent id outside the range is passed over here; createHMT throws on it later, when it
    // looks up the parent's record.
    if (p >= 0 && p < idLimit) rows[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
  }
  return rows;
}

const IntVector& childRowsOf(const std::vector<IntVector>& index, int id) {
  // A static empty list lets the function return a reference for leaves and out-of-range ids as
  // well.
  static const IntVector none;
  if (id < 0 || static_cast<std::size_t>(id) >= index.size()) return none;
  return index[static_cast<std::size_t>(id)];
}

const RealVector& emissionRowOf(const Matrix& emissionRows, int node) {
  // Ids count from 1, so node 1 reads row 0. For node 0 the unsigned subtraction wraps to the
  // largest index and at throws.
  return emissionRows.at(static_cast<std::size_t>(node) - 1);
}

}  // namespace

IntVector unionV(const IntVector& a, const IntVector& b) {
  IntVector sortedA = a;
  IntVector sortedB = b;
  std::sort(sortedA.begin(), sortedA.end());
  std::sort(sortedB.begin(), sortedB.end());
  IntVector result;
  result.reserve(sortedA.size() + sortedB.size());
  // std::set_union keeps the larger number of repeats of a value: {3, 1, 1} and {1, 2} give {1, 1,
  // 2, 3}.
  std::set_union(sortedA.begin(), sortedA.end(), sortedB.begin(), sortedB.end(),
                 std::back_inserter(result));
  return result;
}

void addVariableNode(variableNode& node, int id, int isFixed, int auxValue,
                     IntVector childVariables, IntVector parentVariables, IntVector childFactors,
                     IntVector parentFactors, int numStates, int strainId) {
  // The joined lists must be built before the moves below empty the sides.
  node.neighborVariables = joinSides(parentVariables, childVariables);
  node.neighborFactors = joinSides(parentFactors, childFactors);
  node.childVariables = std::move(childVariables);
  node.parentVariables = std::move(parentVariables);
  node.childFactors = std::move(childFactors);
  node.parentFactors = std::move(parentFactors);
  node.id = id;
  node.auxValue = auxValue;
  node.numStates = numStates;
  node.strainId = strainId;
  node.numNeighborVariables = static_cast<int>(node.neighborVariables.size());
  node.numNeighborFactors = static_cast<int>(node.neighborFactors.size());
  node.pendingSends = node.numNeighborFactors;
  node.numChildFactors = static_cast<int>(node.childFactors.size());
  node.receivedCount = 0;
  node.auxCount = 0;
  if (isFixed != 0) {
    node.isFixed = 1;
    node.fixedValues.push_back({1.0, 0.0});
  } else {
    node.isFixed = 0;
  }
}

void addFactorNode(factorNode& node, int id, SparseRows emissions, IntVector childVariables,
                   IntVector parentVariables, IntVector childFactors, IntVector parentFactors,
                   const IntMatrix& pairMarginalIndex, int lastId, int logDomainSeed,
                   int isDivision, int spare, const IntVector& pairPermutation, int seedLength) {
  // lastId (2N) never equals the id of a factor of the tree, and spare is unused.
  (void)lastId;
  (void)spare;
  node.id = id;
  // The prior seed below goes to id 1 alone, so the root has to be numbered 1 for its factor to
  // start with a message.
  node.isInitial = id == 1 ? 1 : 0;
  node.isDivision = isDivision;
  node.neighborVariables = joinSides(parentVariables, childVariables);
  node.childVariables = std::move(childVariables);
  node.parentVariables = std::move(parentVariables);
  node.childFactors = std::move(childFactors);
  node.parentFactors = std::move(parentFactors);
  node.emissions = std::move(emissions);
  node.pairMarginalIndex = pairMarginalIndex;
  node.pairPermutation = pairPermutation;
  node.numNeighborVariables = static_cast<int>(node.neighborVariables.size());
  node.pendingSends = node.numNeighborVariables;
  node.receivedCount = 0;
  node.downMark = 0;
  node.upMark = 0;
  if (node.isInitial == 1) {
    // The root's prior enters as a message from above: ones for sum-product, zeros (log 1) for
    // max-sum. Its log value is ln(1 / sum), so +infinity for the zeros.
    RealVector seed = logDomainSeed != 0 ? zeros(seedLength) : ones(seedLength);
    // For sum-product with seedLength 4 this is ln(1 / 4), about -1.386. It has to come before the
    // next line, which moves seed away.
    double seedLog = std::log(1.0 / sum(seed));
    node.receivedFromAbove.push_back({std::move(seed), 1});
    node.receivedFromAboveLog.push_back({seedLog, 1});
  }
}

void createHMT(factorGraph& graph, const IntVector& nodeIds, const IntVector& parentIds,
               const IntMatrix& pairMarginalIndex, int logDomainSeed, int numStates,
               const IntVector& pairPermutation, char mode, const Matrix& emissionRows,
               int seedLength, int spare) {
  // The emission type letter and the last argument do not affect the graph.
  (void)mode;
  (void)spare;
  if (nodeIds.empty()) {
    throw std::invalid_argument(
        "createHMT: the node list is empty; a tree needs a root and a child");
  }
  const int n = *std::max_element(nodeIds.begin(), nodeIds.end());
  // Checked before sizing, so that an absurd id cannot ask for 2N records (or overflow 2N).
  if (n > 0 && static_cast<std::size_t>(n) > emissionRows.size()) {
    throw std::out_of_range("createHMT: node id " + std::to_string(n) + " has no emission row (" +
                            std::to_string(emissionRows.size()) + " rows)");
  }
  // Factors reach slot N + 1, which 2N records cover from two nodes on; a lone node is refused
  // below for having no child. Without a positive id the size is 0, and the root is refused in the
  // same way.
  const int size = 2 * std::max(n, 0);
  graph.factorNodes.resize(static_cast<std::size_t>(size));
  graph.variableNodes.resize(static_cast<std::size_t>(size));

  // Built from the whole input before the pass, so a node can see its children and count its
  // siblings although their records are not filled yet.
  const std::vector<IntVector> childRows = childRowsByParent(nodeIds, parentIds, size);
  auto idsOf = [&nodeIds](const IntVector& rows) {
    IntVector ids;
    ids.reserve(rows.size());
    for (int r : rows) ids.push_back(nodeIds[static_cast<std::size_t>(r)]);
    return ids;
  };

  IntVector seq;
  IntVector div;
  IntVector leaves;
  IntMatrix strainPairs;
  int strainCounter = 0;
  int currentStrain = 0;

  for (std::size_t i = 0; i < nodeIds.size(); ++i) {
    const int x = nodeIds[i];
    IntVector children;
    IntVector parentVars;
    IntVector varParentFactors;
    IntVector varChildFactors;

    if (i == 0) {
      const IntVector& rootChildRows = childRowsOf(childRows, x);
      if (rootChildRows.empty()) {
        throw std::invalid_argument("createHMT: the root (node " + std::to_string(x) +
                                    ") has no child; a tree needs at least two nodes");
      }
      // Only the root's first child is linked to it.
      children = {nodeIds[static_cast<std::size_t>(rootChildRows.front())]};
      varParentFactors = {1};
      SparseRows emissions(size);
      emissions.set(x, emissionRowOf(emissionRows, x));
      // The factor above the root shares the root's id, has the root as its one child and holds
      // the root's emission row. It is entered in neither seq nor div.
      addFactorNode(graph.factorNodes.at(static_cast<std::size_t>(x)), x, std::move(emissions), {x},
                    {}, {x + 1}, {}, pairMarginalIndex, size, logDomainSeed, 0, 0, pairPermutation,
                    seedLength);
    } else {
      children = idsOf(childRowsOf(childRows, x));
      const int p = parentIds.at(i);
      parentVars = {p};
      varParentFactors = {p + 1};
      // The reference stays valid because variableNodes is not resized during the pass.
      const variableNode& parent = graph.variableNodes.at(static_cast<std::size_t>(p));
      // A node with siblings opens a new strain, while an only child continues its parent's. With
      // root 1, its child 2 and 2's children 3 and 4, nodes 1 and 2 have strain 0, node 3 gets
      // strain 1 and node 4 strain 2, and the pairs are {0, 1} and {0, 2}.
      if (childRowsOf(childRows, p).size() > 1) {
        strainCounter += 1;
        currentStrain = strainCounter;
        strainPairs.push_back({parent.strainId, strainCounter});
      } else {
        currentStrain = parent.strainId;
      }
    }

    if (children.empty()) {
      leaves.push_back(x);
    } else {
      varChildFactors = {x + 1};
    }
    // The factor below x needs its own copies of children and the parent-side factor list.
    const bool hasChildren = !children.empty();
    // Copied at this point because the call below moves the originals into the variable's record.
    IntVector factorChildren = hasChildren ? children : IntVector{};
    IntVector factorParentFactors = hasChildren ? varParentFactors : IntVector{};
    addVariableNode(graph.variableNodes.at(static_cast<std::size_t>(x)), x, 0, 0,
                    std::move(children), std::move(parentVars), std::move(varChildFactors),
                    std::move(varParentFactors), numStates, currentStrain);

    if (hasChildren) {
      SparseRows emissions(size);
      IntVector childFactors;
      childFactors.reserve(factorChildren.size());
      for (int c : factorChildren) {
        // The factor holds the emission rows of its children, not that of x, which belongs to the
        // factor above x.
        emissions.set(c, emissionRowOf(emissionRows, c));
        childFactors.push_back(c + 1);
      }
      // In the tree with root 1, its child 2 and 2's children 3 and 4, factor 2 has one child and
      // joins seq, while factor 3 has two and joins div.
      const int isDivision = factorChildren.size() > 1 ? 1 : 0;
      addFactorNode(graph.factorNodes.at(static_cast<std::size_t>(x) + 1), x + 1,
                    std::move(emissions), std::move(factorChildren), {x}, std::move(childFactors),
                    std::move(factorParentFactors), pairMarginalIndex, size, logDomainSeed,
                    isDivision, 0, pairPermutation, seedLength);
      (isDivision ? div : seq).push_back(x + 1);
    }
  }

  // Strain 0 is the root's and the counter is the last one given out, so the strains number
  // maxStrainId + 1.
  graph.maxStrainId = strainCounter;
  graph.maxNodeId = n;
  graph.divFactorIds = std::move(div);
  graph.seqFactorIds = std::move(seq);
  graph.leafIds = std::move(leaves);
  graph.strainParentPairs = std::move(strainPairs);
}

}  // namespace quillon
