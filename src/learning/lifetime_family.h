// Lifetimes, some censored: per state and column a gamma (shape, rate), Weibull (shape, scale),
// log-normal (meanlog, sdlog) or exponential (rate) distribution. A node's measurement of a
// column is three values: the lifetime, whether it is right-censored (the cell was still there
// at the end, or lost) and whether it is left-censored (its birth was not seen), each flag 0 or
// 1. An observed lifetime scores its density f(x), a censored one (either flag) its survival
// S(x): the span seen is a lower bound of the life.
#pragma once

#include "learning/measurement_family.h"

namespace quillon {

// Parameters as columnFamily lays them out; obs a 3d x n matrix per tree, column after column.
std::unique_ptr<const measurementFamily> prepareGammaLifetime(int k, measurements m);
std::unique_ptr<const measurementFamily> prepareWeibullLifetime(int k, measurements m);
std::unique_ptr<const measurementFamily> prepareLognormalLifetime(int k, measurements m);
std::unique_ptr<const measurementFamily> prepareExponentialLifetime(int k, measurements m);

const familyLayout& gammaLifetimeLayout();
const familyLayout& weibullLifetimeLayout();
const familyLayout& lognormalLifetimeLayout();
const familyLayout& exponentialLifetimeLayout();

}  // namespace quillon
