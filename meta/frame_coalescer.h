// At most one message a frame to a browser: the first change after a quiet
// frame goes out at once, and the changes that follow within the frame wait
// for its end and go together. A match's follower and a browser player's seat
// both send their pictures through one.
#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace meta {

// The game server's frame: it moves the game on every 10 ms, so a browser has
// nothing to gain from more than one message a frame, and a browser player's
// seat comes back a frame later for the moves the server would not take yet.
constexpr int kFrameMs = 10;

class frame_coalescer {
 public:
  explicit frame_coalescer(boost::asio::io_context& io) : timer_(io) {}

  // Runs `flush` at the next allowed moment, unless a flush is already
  // waiting (it will include this change). `flush` should hold its owner
  // alive, which keeps this coalescer alive until it runs.
  void Request(std::function<void()> flush);
  // Forgets a waiting flush (the owner is stopping).
  void Cancel() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
  long long flushedAt_ = 0;
  bool armed_ = false;
};

}  // namespace meta
