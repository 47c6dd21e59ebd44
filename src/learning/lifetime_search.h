// The M-step search of the two-parameter lifetime families.
#pragma once

#include <functional>

namespace quillon {

// The maximiser of f over u in the box [lo, hi] (two coordinates) by Newton's method from u,
// f(u, gradient) giving the value and its exact gradient. The Hessian is the central
// difference of the gradient (steps 1e-5); where it is not negative definite the step follows
// the gradient instead. Each step is at most 1 in every coordinate and is halved until f does
// not fall; the search ends when a step moves u by less than 1e-12 or after 200 steps.
void maximiseNewton2(double* u, const double* lo, const double* hi,
                     const std::function<double(const double* u, double* gradient)>& f);

}  // namespace quillon
