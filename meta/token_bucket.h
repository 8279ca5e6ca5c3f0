// A rate limit as a bucket of tokens: `perSecond` tokens a second, holding at
// most one second's worth, counted in thousandths of a token so that a rate
// of a few a second still refills a little every millisecond. The list's
// announcements and PINGs to new addresses and a browser seat's commands are
// each held to one.
#pragma once

#include <algorithm>
#include <cstdint>

namespace meta {

struct token_bucket {
  int64_t thousandths = 0;  // what the bucket holds, in thousandths of a token
  int64_t at = 0;           // when it was last refilled, on the steady clock (ms)

  // Holds `tokens` whole tokens as of `nowMs`.
  void Fill(int64_t tokens, int64_t nowMs) {
    thousandths = tokens * 1000;
    at = nowMs;
  }

  // Refills for the time since the last call, then takes a whole token if
  // there is one.
  bool Take(int perSecond, int64_t nowMs) {
    int64_t capacity = static_cast<int64_t>(perSecond) * 1000;
    // A second fills the bucket: clamping the elapsed time to it first keeps
    // a long silence from overflowing the product.
    int64_t elapsed = std::min<int64_t>(std::max<int64_t>(0, nowMs - at), 1000);
    thousandths = std::min(capacity, thousandths + elapsed * perSecond);
    at = nowMs;
    if (thousandths < 1000) return false;
    thousandths -= 1000;
    return true;
  }
};

}  // namespace meta
