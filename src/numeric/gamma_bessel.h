// The digamma, trigamma and Bessel functions of the measurement families' densities and M-steps,
// written out here because the standard library's (std::cyl_bessel_i) are missing from some of the
// libraries R builds against.
#pragma once

namespace quillon {

// The digamma and trigamma functions for x > 0.
double digamma(double x);
double trigamma(double x);

// log I0(x) and I1(x) / I0(x), the modified Bessel functions of the first kind, for x >= 0,
// without overflow for large x.
double logBesselI0(double x);
double besselRatio(double x);

}  // namespace quillon
