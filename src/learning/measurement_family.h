// The measurement family of the interface's EM and passes (fitting, posteriors, decoding): how a
// node's measurements score under every state, what a tree contributes to the M-step, and the
// M-step of the family's parameters. The shared code (interface_emissions, the per-tree sums, the
// M-step) sees only this interface: a family owns the layout of its parameters (emModel::emission),
// of its per-tree statistics (treeSums::emission) and of what it derives from a model. A new
// family is a file pair and a line in the registry (measurement_family.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "numeric/scratch_array.h"

namespace quillon {

struct emControl;

// A family's measurements as read from the caller.
struct measurements {
  // The family's size: Gaussian components, the symbols of a discrete one, or the columns of a
  // one-column family.
  int width = 0;
  // Per tree, node after node (as many values per node as familyLayout says); NaN = missing.
  std::vector<scratchArray<double>> values;
};

// What a family derives from one model's parameters before scoring with them.
struct familyCache {
  virtual ~familyCache() = default;
};

// One family, prepared from the measurements of one data set for k states. Every member is
// const and keeps no state between calls (scratch comes from the caller), so workers share it.
class measurementFamily {
 public:
  virtual ~measurementFamily() = default;

  // Values of the parameters of all states, in the family's layout.
  virtual std::size_t parameterCount() const = 0;
  // Values of one tree's statistics.
  virtual std::size_t statisticCount() const = 0;
  // Values of scratch one worker needs.
  virtual std::size_t scratchSize() const = 0;

  // What the passes need of the parameters; nullptr, with the state, when a state's parameters
  // cannot score (a covariance that is not positive definite). Throws std::invalid_argument when
  // the parameters do not have parameterCount() values.
  virtual std::unique_ptr<familyCache> cache(const std::vector<double>& parameters,
                                             int& failed) const = 0;

  // Adds the log-density of node v (0-based) of the tree under every state to logs (k values); a
  // missing measurement adds nothing.
  virtual void addLogDensities(const std::vector<double>& parameters, const familyCache& cache,
                               int tree, int v, double* logs, double* scratch) const = 0;

  // The same for nodes 0..n-1 of the tree at once, node v's k values at logs + v * k: the sums
  // addLogDensities makes node by node, without a call per node.
  virtual void addTreeLogDensities(const std::vector<double>& parameters, const familyCache& cache,
                                   int tree, int n, int k, double* logs, double* scratch) const {
    for (int v = 0; v < n; ++v) {
      addLogDensities(parameters, cache, tree, v, logs + static_cast<std::size_t>(v) * k, scratch);
    }
  }

  // Adds the tree's statistics weighted by its node posteriors g (n x k) to stats.
  virtual void accumulate(const std::vector<double>& parameters, const familyCache& cache, int tree,
                          const double* g, double* stats, double* scratch) const = 0;

  // Replaces the parameters the statistics were accumulated under by the new ones, from the
  // statistics of all trees summed in tree order; weight holds every state's posterior weight,
  // none empty.
  virtual void mStep(const std::vector<double>& stats, const std::vector<double>& weight,
                     const familyCache& cache, const emControl& control,
                     std::vector<double>& parameters) const = 0;
};

// How the interface's entry points lay a family out: its parameters in a model list, its
// measurements in the trees' obs.
struct parameterBlock {
  const char* name;    // the model list's element
  bool perState;       // a width x width x k array, a matrix per state; else a k x width matrix
  bool probabilities;  // k x width only: every value a probability
};

struct familyLayout {
  // In the order of the parameters; the first block's columns give the family's width.
  std::vector<parameterBlock> blocks;
  bool codes;  // one code 1..width per node, else a (width * valuesPerColumn) x n matrix per tree
  // The values of one column's measurement of a node, one after the other.
  int valuesPerColumn = 1;
};

// The registered families' names, in registration order.
const std::vector<std::string>& familyNames();

// The layout of the family `name`; throws std::invalid_argument for a name not registered.
const familyLayout& layoutOf(const std::string& name);

// The family `name` prepared from the measurements for k states; throws std::invalid_argument
// for a name not registered.
std::unique_ptr<const measurementFamily> prepareFamily(const std::string& name, int k,
                                                       measurements m);

}  // namespace quillon
