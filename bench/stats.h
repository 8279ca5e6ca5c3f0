// Percentiles of a set of durations.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct summary {
  int n = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // milliseconds
};

// Nearest-rank percentiles of durations in nanoseconds (the input is sorted).
summary Summarize(std::vector<int64_t>* ns);

// a / b, or 0 when b is 0 (a ratio to a limit that was not measured).
double Ratio(double a, double b);

}  // namespace bench
