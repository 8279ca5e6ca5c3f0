/*
 * Merges requests into one timer wait, disarming before the flush so that it may request again.
 */
#include "frame_coalescer.h"

#include <chrono>
#include <utility>

#include "clock.h"

namespace meta {

void frame_coalescer::Request(std::function<void()> flush) {
  if (armed_) return;
  armed_ = true;
  // Last flush at 1000, now 1004: waits 6 ms.
  long long wait = flushedAt_ + kFrameMs - NowMs();
  timer_.expires_after(std::chrono::milliseconds(wait > 0 ? wait : 0));
  timer_.async_wait([this, flush = std::move(flush)](const boost::system::error_code& ec) {
    armed_ = false;
    if (ec) return;
    flushedAt_ = NowMs();
    flush();
  });
}

}  // namespace meta
