// The two clocks of the metaserver: a steady one in milliseconds for pacing
// (PINGs, limits, rebuilds), and the wall clock for what readers are shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace meta {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline time_t WallNow() { return time(nullptr); }

}  // namespace meta
