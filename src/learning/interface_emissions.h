// The emission likelihoods of the interface's passes (fitting, posteriors, decoding), in log
// space, from the data's measurement family: a likelihood of 1 for a node without any
// measurement.
#pragma once

#include <memory>
#include <vector>

#include "inference/flat_model.h"
#include "learning/exact_em_types.h"
#include "learning/flat_estep.h"
#include "numeric/cache_lines.h"

namespace quillon {

// The model in the forms the flat passes read, with the standard pair tables of data.k states and,
// with covariates on transitions, the matrices of every transition class; and that of every
// group.
flatModel flatModelOf(const emData& data, const emModel& m);
std::vector<flatModel> flatModelsOf(const emData& data, const std::vector<emModel>& groups);
pairStates standardPairStates(int k);

// A group's parameters with what its measurement family derives from them.
struct emissionModel {
  const emModel* model = nullptr;
  std::unique_ptr<familyCache> cache;
};

// Those of every group into out (one per group); false, with the state and the group, when a
// covariance is not positive definite.
bool buildEmissionModels(const emData& data, const std::vector<emModel>& groups,
                         std::vector<emissionModel>& out, int& failedState, int& failedGroup);
// The same, after checking that every tree's group has parameters; throws std::invalid_argument
// naming the state and group of a covariance that is not positive definite.
std::vector<emissionModel> checkedEmissionModels(const emData& data,
                                                 const std::vector<emModel>& groups);

// Scratch of one worker, sized for the largest tree.
struct interfaceScratch {
  eStepWorkspace estep;
  treeEStepSums sums;
  lineVector<double> family;  // the measurement family's scratch
  lineVector<double> node;    // k, one node's posteriors
};

void reserveInterfaceScratch(interfaceScratch& w, const emData& data);
// The same for trees of up to `largest` nodes and `slots` transition classes.
void reserveInterfaceScratch(interfaceScratch& w, const emData& data, int largest, int slots);

// The most transition classes a tree of data has (1 without covariates).
int mostSlots(const emData& data);

// The node count of the largest tree of data (0 without trees).
int largestTree(const emData& data);

// The n x k log-likelihoods of a tree in w.estep.emissions; returns the sum of every node's
// largest, or -inf when some node is impossible in every state.
double treeLogEmissions(const emData& data, const emissionModel& e, int tree, interfaceScratch& w);

}  // namespace quillon
