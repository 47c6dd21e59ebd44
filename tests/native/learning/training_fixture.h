// Training inputs for small trees: the complete 1-based pair table, id records and driver calls
// with the complete pair tables of the division messages.
#pragma once

#include <cstddef>
#include <vector>

#include "brute_force_tree.h"
#include "learning/baum_welch.h"

namespace quillon_test {

// Row a * k + b = {a + 1, b + 1}: the states of the smaller-id and the larger-id child.
inline IntMatrix pairTableOf(int k) {
  IntMatrix pairs;
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) pairs.push_back({a + 1, b + 1});
  }
  return pairs;
}

// A training problem: parents[t][u - 1] is the parent of node u of tree t (0 for the root).
struct TrainingTrees {
  std::vector<IntVector> parents;
  int k = 2;
  Matrix initProb;  // k x k, row 0 the root distribution
  Matrix transMatSeq;
  Matrix transMatDiv;
};

inline std::vector<quillon::nodeIndices> nodeIdRecords(const std::vector<IntVector>& parents) {
  std::vector<quillon::nodeIndices> ids;
  for (const IntVector& p : parents) {
    quillon::nodeIndices record;
    for (std::size_t u = 1; u <= p.size(); ++u) record.ids.push_back(static_cast<int>(u));
    ids.push_back(record);
  }
  return ids;
}

inline std::vector<quillon::parentIndices> parentIdRecords(const std::vector<IntVector>& parents) {
  std::vector<quillon::parentIndices> ids;
  for (const IntVector& p : parents) ids.push_back({p});
  return ids;
}

// Random transition parameters (rows sum to 1); rows 1.. of initProb are filler.
inline TrainingTrees randomTrainingTrees(const std::vector<IntVector>& parents, int k,
                                         std::mt19937_64& rng) {
  const TreeModel model = randomTreeModel({0, 1}, k, rng);
  TrainingTrees trees{parents, k, Matrix(static_cast<std::size_t>(k), model.pi), model.tseq,
                      model.tdiv};
  for (std::size_t r = 1; r < trees.initProb.size(); ++r) trees.initProb[r].assign(k, 0.25);
  return trees;
}

inline quillon::outputD trainDiscrete(const TrainingTrees& t, const std::vector<IntVector>& codes,
                                      const Matrix& emission) {
  std::vector<quillon::observationSequenceDiscrete> obs;
  for (const IntVector& c : codes) obs.push_back({c});
  return quillon::baumWelchDiscrete(obs, t.initProb, t.transMatSeq, t.transMatDiv, emission,
                                    nodeIdRecords(t.parents), pairMarginalTable(t.k),
                                    pairTableOf(t.k), pairPermutationTable(t.k),
                                    parentIdRecords(t.parents), 'd');
}

inline quillon::outputC trainGaussian(const TrainingTrees& t,
                                      const std::vector<Matrix>& observations, const Matrix& mu,
                                      const quillon::Array3& sigma) {
  std::vector<quillon::observationSequence> obs;
  for (const Matrix& o : observations) obs.push_back({o});
  return quillon::baumWelch(obs, t.initProb, t.transMatSeq, t.transMatDiv, Matrix{}, mu, sigma,
                            nodeIdRecords(t.parents), pairMarginalTable(t.k), pairTableOf(t.k),
                            pairPermutationTable(t.k), parentIdRecords(t.parents), 'c');
}

}  // namespace quillon_test
