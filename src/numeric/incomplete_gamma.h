// The upper regularized incomplete gamma function Q(a, x) = Gamma(a, x) / Gamma(a) in logs: the
// survival of a gamma lifetime, which underflows far in the tail.
#pragma once

namespace quillon {

// log Q(a, x) for a > 0 and x >= 0: the series of P(a, x) below x = a + 1, the continued
// fraction of Q above, both to full double precision.
double logUpperGamma(double a, double x);

// log of x^a e^(-x) / Gamma(a), the factor both expansions share; -x dQ/dx = its exp.
double logGammaKernel(double a, double x);

}  // namespace quillon
