// Monotonic time in nanoseconds, the one time base of every measurement.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace bench {

inline int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline void SleepNs(int64_t ns) {
  if (ns <= 0) return;
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  t.tv_nsec = static_cast<long>(ns % 1000000000LL);
  nanosleep(&t, nullptr);
}

inline void SleepMs(int ms) { SleepNs(static_cast<int64_t>(ms) * 1000000LL); }

inline double NsToMs(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Set by SIGINT/SIGTERM; every loop of the generator checks it so that a
// Ctrl-C still stops the server it started.
extern volatile sig_atomic_t gInterrupted;
inline bool Interrupted() { return gInterrupted != 0; }

}  // namespace bench
