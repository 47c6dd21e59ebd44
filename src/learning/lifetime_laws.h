// The distributions of the lifetime families: log f and log S of one lifetime with their exact
// gradients in the search coordinates u of the parameters (log of every positive parameter, the
// log-normal's meanlog as it is).
#pragma once

#include <cstddef>

namespace quillon {

struct lifetimeLaw {
  const char* name;    // the family's name for messages
  std::size_t size;    // parameters: 1 or 2
  const char* first;   // the parameters' names in the model lists
  const char* second;  // nullptr for one parameter
  bool logFirst;       // whether u[0] is log theta[0] (else theta[0] itself)
  // log f(x) (censored = false) or log S(x) (censored = true) under theta, with its gradient
  // in u when gradient is not null.
  double (*logLikelihood)(double x, bool censored, const double* theta, double* gradient);
};

const lifetimeLaw& gammaLifetime();
const lifetimeLaw& weibullLifetime();
const lifetimeLaw& lognormalLifetime();
const lifetimeLaw& exponentialLifetime();

}  // namespace quillon
