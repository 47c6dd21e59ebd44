// The frame of the one-column measurement families (Poisson, negative binomial, Bernoulli,
// log-normal, gamma, von Mises): d columns, conditionally independent given the state, each with
// its own parameters per state. Parameters come in blocks of k x d values, one block per
// parameter (a family's first, then its second), state after state. The measurements hold n x d
// values per tree; a missing value adds nothing to its node's log-density nor to the statistics,
// so the M-step of a column weighs only the nodes where the column was measured.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "learning/measurement_family.h"

namespace quillon {

class columnFamily : public measurementFamily {
 public:
  std::size_t parameterCount() const final { return p_ * k_ * d_; }
  // Per state and column: the weight of the nodes where the column is measured, then the
  // family's own statistics.
  std::size_t statisticCount() const final { return k_ * statisticOffset_.back(); }
  std::size_t scratchSize() const final { return 0; }

  // nullptr, with the state, when a parameter of the state lies outside its family's domain.
  std::unique_ptr<familyCache> cache(const std::vector<double>& parameters,
                                     int& failed) const final;
  void addLogDensities(const std::vector<double>& parameters, const familyCache& cache, int tree,
                       int v, double* logs, double* scratch) const final;
  void accumulate(const std::vector<double>& parameters, const familyCache& cache, int tree,
                  const double* g, double* stats, double* scratch) const final;
  // A state without weight on a column's measured nodes keeps its parameters for the column.
  void mStep(const std::vector<double>& stats, const std::vector<double>& weight,
             const familyCache& cache, const emControl& control,
             std::vector<double>& parameters) const final;

 protected:
  // One measured value: its tree, its place (node * d + column) there, its column.
  struct cell {
    std::size_t tree;
    std::size_t at;
    std::size_t column;
    double x;
  };

  columnFamily(int k, measurements m, std::size_t parametersPerColumn);

  // Refuses (std::invalid_argument) the first value outside the support, naming the family, the
  // column and the node, and records each node's parameter-free log-density. The derived
  // constructor calls it, once the hooks below can run.
  void prepareValues(const char* family, const char* support);

  // The observed values of column c in all trees.
  std::vector<double> columnValues(std::size_t c) const;

  virtual bool inSupport(double x) const = 0;
  // The part of log f(x) that no parameter changes.
  virtual double baseMeasure(double) const { return 0.0; }
  // What logDensity and add read of one state's parameters for column c: cachedCount(c) values
  // made by derive, which returns false for parameters outside the domain.
  virtual std::size_t cachedCount(std::size_t c) const = 0;
  virtual bool derive(std::size_t c, const double* theta, double* cached) const = 0;
  // log f(x) less the base measure.
  virtual double logDensity(const cell& x, const double* cached) const = 0;
  virtual std::size_t ownStatistics(std::size_t c) const = 0;
  virtual void add(const cell& x, const double* cached, double g, double* stats) const = 0;
  // New parameters theta (in: those the statistics were taken under) from the weight w > 0 of
  // the column's measured nodes and the family's statistics.
  virtual void estimate(std::size_t c, double w, const double* stats, const emControl& control,
                        double* theta) const = 0;

  std::size_t k_;
  std::size_t d_;
  std::vector<scratchArray<double>> obs_;

 private:
  std::size_t p_;
  std::vector<std::vector<double>> base_;  // per tree and node, over its measured columns
  // Per column, within a state's share; one more at the end, the share's size.
  std::vector<std::size_t> statisticOffset_;
  std::vector<std::size_t> cacheOffset_;
};

// The maximiser of f over theta in [1e-8, 1e8] by Newton's method on log theta, from start
// (clamped into the range): f(theta, d1, d2) gives the value and its first two derivatives in
// theta. Each step is at most 1 in log theta (a factor e), uphill when f is not concave there,
// and halved until f does not fall; the search ends when a step moves log theta by less than
// 1e-12 or after 200 steps.
double maximiseInLog(double start,
                     const std::function<double(double theta, double& d1, double& d2)>& f);

}  // namespace quillon
