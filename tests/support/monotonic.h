// Milliseconds from a monotonic clock: the base of every deadline in the
// test support.
#pragma once

#include <time.h>

inline long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
