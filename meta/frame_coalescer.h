// At most one message a frame to a browser: the first change after a quiet
// frame goes out at once, and the changes that follow within the frame wait
// for its end and go together. A match's follower and a browser player's seat
// both send their pictures through one.
#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace meta {

class frame_coalescer {
 public:
  static constexpr int kFrameMs = 10;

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
