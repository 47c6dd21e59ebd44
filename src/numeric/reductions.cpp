// Sums, extrema and searches over nested vectors.
#include "numeric/reductions.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace quillon {

namespace {

constexpr int kMaxStart = std::numeric_limits<int>::min();
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// First position of the largest of the values produced by at(0..count-1); the scan starts
// from -inf at position 0 and only a strictly greater value replaces it, so ties keep the
// first position and NaN is never chosen.
template <typename At>
void scanMax(std::size_t count, At at, MaxMatrix& out) {
  double best = kMinusInfinity;
  int index = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double e = at(k);
    if (e > best) {
      best = e;
      index = static_cast<int>(k);
    }
  }
  out.maxValues.push_back(best);
  out.maxIndices.push_back(index);
}

}  // namespace

double sum(const RealVector& v) {
  double s = 0.0;
  for (double e : v) s += e;
  return s;
}

RealVector sum(const Matrix& a, int d) {
  RealVector r;
  if (d == 1) {
    for (const RealVector& row : a) r.push_back(sum(row));
    return r;
  }
  const std::size_t width = a.at(0).size();
  for (std::size_t j = 0; j < width; ++j) {
    double s = 0.0;
    for (const RealVector& row : a) s += row.at(j);
    r.push_back(s);
  }
  return r;
}

valueIndex<int> max(const IntVector& v) {
  valueIndex<int> best{kMaxStart, 0};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] > best.value) best = {v[i], static_cast<int>(i)};
  }
  return best;
}

valueIndex<double> max(const RealVector& v) {
  valueIndex<double> best{static_cast<double>(kMaxStart), 0};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] > best.value) best = {v[i], static_cast<int>(i)};
  }
  return best;
}

valueIndex<int> min(const IntVector& v) {
  valueIndex<int> best{v.at(0), 0};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] <= best.value) best = {v[i], static_cast<int>(i)};
  }
  return best;
}

MaxMatrix maxMatrix(const Matrix& a, int d) {
  MaxMatrix out;
  if (d == 1) {
    if (a.empty()) return out;
    const std::size_t width = a[0].size();
    for (const RealVector& row : a)
      scanMax(
          width, [&row](std::size_t j) { return row.at(j); }, out);
    return out;
  }
  const std::size_t width = a.at(0).size();
  for (std::size_t j = 0; j < width; ++j)
    scanMax(
        a.size(), [&a, j](std::size_t i) { return a[i].at(j); }, out);
  return out;
}

int countIndex(const IntVector& v, int x) {
  return static_cast<int>(std::count(v.begin(), v.end(), x));
}

int countIndex(const IntMatrix& m, int c, int x) {
  int n = 0;
  for (const IntVector& row : m) {
    if (row.at(c) == x) ++n;
  }
  return n;
}

int intersect(const IntVector& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end() ? 1 : 0;
}

int intersect(const IntVector& v, const IntVector& w) {
  for (int e : w) {
    if (intersect(v, e)) return 1;
  }
  return 0;
}

IntVector findIndex(const IntMatrix& m, int c, int x) {
  IntVector r;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i].at(c) == x) r.push_back(static_cast<int>(i));
  }
  return r;
}

RealVector findIndex(const RealVector& v, int x) {
  RealVector r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == x) r.push_back(static_cast<double>(i));
  }
  return r;
}

IntVector setdiff(const IntVector& v, int x) {
  IntVector r;
  for (int e : v) {
    if (e != x) r.push_back(e);
  }
  return r;
}

RealVector tabulate(const IntVector& v) {
  // An empty vector has no maximum; its count would be negative.
  if (v.empty()) throw std::bad_alloc();
  const int largest = max(v).value;
  RealVector counts;
  if (largest >= 0) counts.assign(static_cast<std::size_t>(largest) + 1, 0.0);
  for (int e : v) {
    if (e < 0) throw std::out_of_range("tabulate: negative element");
    counts.at(static_cast<std::size_t>(e)) += 1.0;
  }
  return counts;
}

double checkPositive(const IntVector& v) {
  return std::any_of(v.begin(), v.end(), [](int e) { return e > 0; }) ? 1.0 : 0.0;
}

}  // namespace quillon
