/*
 * Sorts the caller's durations in place and reads percentiles from them by rank, in milliseconds;
 * an empty set yields zeros.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

#include "clock.h"

namespace bench {

namespace {

// Needs a sorted, non-empty vector: with n = 10, q = 0.99 gives ceil(9.9) = 10, hence index 9.
double Rank(const std::vector<int64_t>& sorted, double q) {
  size_t n = sorted.size();
  size_t index = static_cast<size_t>(std::ceil(q * static_cast<double>(n)));
  if (index > 0) --index;
  if (index >= n) index = n - 1;
  return NsToMs(sorted[index]);
}

}  // namespace

summary Summarize(std::vector<int64_t>* ns) {
  summary s;
  if (ns->empty()) return s;
  std::sort(ns->begin(), ns->end());
  s.n = static_cast<int>(ns->size());
  s.p50 = Rank(*ns, 0.50);
  s.p90 = Rank(*ns, 0.90);
  s.p99 = Rank(*ns, 0.99);
  s.max = NsToMs(ns->back());
  return s;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace bench
