#include "link_watch.h"

#include <chrono>
#include <utility>

#include "clock.h"

namespace meta {

link_watch::link_watch(boost::asio::io_context& io, const server_link& server, std::function<void()> changed)
    : server_(server), changed_(std::move(changed)), look_(io) {}

void link_watch::Start() {
  Set("ok");
  LookLater();
}

void link_watch::Stop() { look_.cancel(); }

void link_watch::Heard() {
  if (link_ == "quiet") Set("ok");
}

void link_watch::LookLater() {
  look_.expires_after(std::chrono::milliseconds(kLookEveryMs));
  look_.async_wait([this](const boost::system::error_code& ec) {
    // Cancelled (also when the owner is gone): nothing of this is touched.
    if (ec) return;
    long long silent = NowMs() - server_.HeardAt();
    if (silent >= kQuietMs + kLostMs) return Set("lost");
    // PINGs count too, and the link answers those without telling anyone:
    // a quiet server that only PINGs is noticed here.
    Set(silent >= kQuietMs ? "quiet" : "ok");
    LookLater();
  });
}

void link_watch::Set(const char* link) {
  if (link_ == link) return;
  link_ = link;
  changed_();
}

}  // namespace meta
