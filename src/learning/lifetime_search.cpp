#include "learning/lifetime_search.h"

#include <algorithm>
#include <cmath>

namespace quillon {

void maximiseNewton2(double* u, const double* lo, const double* hi,
                     const std::function<double(const double* u, double* gradient)>& f) {
  for (int i = 0; i < 2; ++i) u[i] = std::clamp(u[i], lo[i], hi[i]);
  double g[2];
  double value = f(u, g);
  for (int step = 0; step < 200; ++step) {
    double h[2][2];
    for (int j = 0; j < 2; ++j) {
      const double e = 1e-5;
      double up[2] = {u[0], u[1]}, down[2] = {u[0], u[1]}, gu[2], gd[2];
      up[j] += e;
      down[j] -= e;
      f(up, gu);
      f(down, gd);
      for (int i = 0; i < 2; ++i) h[i][j] = (gu[i] - gd[i]) / (2.0 * e);
    }
    const double offDiagonal = 0.5 * (h[0][1] + h[1][0]);
    const double det = h[0][0] * h[1][1] - offDiagonal * offDiagonal;
    double move[2];
    if (h[0][0] < 0.0 && det > 0.0) {
      move[0] = -(h[1][1] * g[0] - offDiagonal * g[1]) / det;
      move[1] = -(h[0][0] * g[1] - offDiagonal * g[0]) / det;
    } else {
      move[0] = g[0];
      move[1] = g[1];
    }
    const double longest = std::max(std::fabs(move[0]), std::fabs(move[1]));
    if (longest > 1.0) {
      move[0] /= longest;
      move[1] /= longest;
    }
    for (int i = 0; i < 2; ++i) move[i] = std::clamp(u[i] + move[i], lo[i], hi[i]) - u[i];
    double next = value, at[2], ng[2];
    for (int half = 0; half < 60; ++half, move[0] *= 0.5, move[1] *= 0.5) {
      at[0] = u[0] + move[0];
      at[1] = u[1] + move[1];
      next = f(at, ng);
      if (next >= value) break;
    }
    if (!(next >= value)) break;
    u[0] = at[0];
    u[1] = at[1];
    value = next;
    g[0] = ng[0];
    g[1] = ng[1];
    if (std::max(std::fabs(move[0]), std::fabs(move[1])) < 1e-12) break;
  }
}

}  // namespace quillon
