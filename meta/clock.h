// The two clocks of the metaserver: a steady one in milliseconds for pacing
// (PINGs, limits, rebuilds), and the wall clock for what readers are shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

namespace meta {

const int64_t kNever = std::numeric_limits<int64_t>::max();  // no duty to wait for

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline time_t WallNow() { return time(nullptr); }

}  // namespace meta
