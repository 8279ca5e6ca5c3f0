// How the game server behind a follow or a seat has been answering, as the
// page is told: "quiet" after kQuietMs without any datagram from it (a real
// server sends PINGs and the clock several times a second, and tessarin-play
// judges silence the same way), "ok" again as soon as datagrams return, and
// "lost" kLostMs after "quiet" without any: then the follow or seat ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>

#include "server_link.h"

namespace meta {

class link_watch {
 public:
  static constexpr int kQuietMs = 2000;
  static constexpr int kLostMs = 10000;      // after "quiet"
  static constexpr int kLookEveryMs = 250;   // how soon a silence is noticed

  // `changed` runs whenever Link() says something new.
  link_watch(boost::asio::io_context& io, const server_link& server, std::function<void()> changed);
  // Judges from now on: the server has let us in.
  void Start();
  void Stop();
  // A datagram came: a quiet server answers again.
  void Heard();
  // "" before Start, then "ok", "quiet" or "lost".
  const std::string& Link() const { return link_; }
  bool Lost() const { return link_ == "lost"; }

 private:
  const server_link& server_;
  std::function<void()> changed_;
  boost::asio::steady_timer look_;
  std::string link_;

  void LookLater();
  void Set(const char* link);
};

}  // namespace meta
