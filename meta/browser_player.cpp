#include "browser_player.h"

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "live_hub.h"
#include "message.h"

namespace meta {

namespace asio = boost::asio;
using udp = asio::ip::udp;

browser_player::browser_player(asio::io_context& io, live_hub& hub, endpoint source, uint32_t client)
    : io_(io), hub_(hub), source_(source), client_(client), socket_(io), coalescer_(io), ask_(io), pace_(io) {
  status_.state = "nickname";
  pictures_.Update(view_, status_, seq_, NowMs());
}

browser_player::~browser_player() {
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

void browser_player::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  // No more PONGs: the server frees the seat by time-out.
  if (socket_.is_open()) socket_.close(ignored);
  coalescer_.Cancel();
  ask_.cancel();
  pace_.cancel();
  if (link_ != nullptr) link_->Close();
  hub_.PlayerGone(this, client_);
}

void browser_player::ListChanged() {
  if (stopped_ || hub_.ListedEntry(source_) != nullptr) return;
  // Nothing goes to a server that left the list.
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
  ask_.cancel();
  SetStatus("unlisted", "this server is no longer listed");
}

void browser_player::Attach(live_link* link) {
  if (link_ != nullptr) link_->Close();
  link_ = link;
  link->Deliver(pictures_.Full());
}

void browser_player::Detach(live_link* link) {
  if (link != link_) return;
  link_ = nullptr;
  // Keep this object alive through Stop, which drops the hub's reference.
  auto self = shared_from_this();
  Stop();
}

bool browser_player::TakeAllowance(long long nowMs) {
  if (allowanceAt_ != 0) {
    allowance_ += (nowMs - allowanceAt_) * kCommandsPerSecond;
    if (allowance_ > kCommandsPerSecond * 1000LL) allowance_ = kCommandsPerSecond * 1000LL;
  }
  allowanceAt_ = nowMs;
  if (allowance_ < 1000) return false;
  allowance_ -= 1000;
  return true;
}

void browser_player::Received(live_link*, const std::string& text) {
  if (stopped_) return;
  if (!TakeAllowance(NowMs())) {
    ++hub_.stats.commandsDropped;
    return;
  }
  browser_command c = ParseBrowserCommand(text);
  switch (c.kind) {
    case browser_command::none:
      ++hub_.stats.commandsDropped;
      if (status_.state == "nickname" || status_.state == "refused") SetStatus(status_.state, c.error);
      return;
    case browser_command::join:
      if (status_.state == "nickname" || status_.state == "refused" || status_.state == "noanswer") Join(c.text);
      return;
    case browser_command::command:
      if (status_.state == "playing") Command(c.text);
      return;
    case browser_command::chat:
      if (status_.state == "playing") Send("CHAT " + c.text);
      return;
  }
}

void browser_player::Join(const std::string& nick) {
  if (!socket_.is_open()) {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    // Connected: the kernel drops every datagram that is not from the server.
    if (!ec) socket_.connect(udp::endpoint(asio::ip::address_v4(source_.ip), source_.port), ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) return SetStatus("noanswer", "no answer from the server");
    Receive();
  }
  nick_ = nick;
  view_ = tessarin::GameView();
  view_.SetOwnNick(nick.c_str());
  asked_ = 0;
  SetStatus("connecting", "");
  Ask();
}

void browser_player::Ask() {
  Send("CONNECT " + nick_);
  ++asked_;
  ask_.expires_after(std::chrono::milliseconds(kAskEveryMs));
  ask_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || self->view_.GetPresence() != tessarin::Presence::Connecting) return;
    // The server limits its answers to strangers per address, and every
    // browser player shares this one.
    if (self->asked_ * kAskEveryMs >= kNoAnswerMs) self->SetStatus("noanswer", "no answer from the server");
    if (self->asked_ < kAskTries) self->Ask();
  });
}

void browser_player::Send(const std::string& text) {
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  socket_.send(asio::buffer(text.c_str(), text.size() + 1), 0, ec);
}

void browser_player::Receive() {
  socket_.async_receive(asio::buffer(buffer_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                           std::size_t size) {
    if (ec == asio::error::operation_aborted || self->stopped_ || !self->socket_.is_open()) return;
    if (!ec) {
      self->Handle(size);
      self->Changed();
    }
    self->Receive();
  });
}

void browser_player::Handle(std::size_t size) {
  ++seq_;
  long long now = NowMs();
  if (tessarin::ParseServerMessage(buffer_.data(), size, message_) != tessarin::ParseStatus::Ok) return;
  if (message_.kind == tessarin::MessageKind::Ping) {
    char pong[32];
    snprintf(pong, sizeof pong, "PONG %d", message_.numbers[0]);
    Send(pong);
    return;
  }
  view_.Apply(message_, now);
  moves_.OnMessage(message_, view_);
  switch (message_.kind) {
    case tessarin::MessageKind::ConnectionAccepted:
      SetStatus("playing", "");
      // The seat decides which way up the page draws the board.
      Send("WHOAMI");
      break;
    case tessarin::MessageKind::ConnectionDenied:
      SetStatus("refused", message_.text);
      break;
    case tessarin::MessageKind::YouAre:
      status_.seat = view_.OwnIndex();
      break;
    default:
      break;
  }
  if (moves_.Pending() > 0) Pace();
}

void browser_player::Command(const std::string& keyword) {
  if (keyword == "LEFT" || keyword == "RIGHT") {
    moves_.Press(keyword == "LEFT" ? -1 : 1);
    return Pace();
  }
  moves_.Sent(keyword.c_str(), view_, NowMs());
  Send(keyword);
}

// Sends the presses the server's move allowance takes now, and comes back
// for the rest a frame later.
void browser_player::Pace() {
  long long now = NowMs();
  while (const char* move = moves_.Next(view_, now)) Send(move);
  if (moves_.Pending() == 0 || paceArmed_) return;
  paceArmed_ = true;
  pace_.expires_after(std::chrono::milliseconds(kFrameMs));
  pace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->paceArmed_ = false;
    if (!ec && !self->stopped_) self->Pace();
  });
}

void browser_player::SetStatus(const std::string& state, const std::string& text) {
  if (status_.state == state && status_.text == text) return;
  status_.state = state;
  status_.text = text;
  Changed();
}

void browser_player::Changed() {
  if (stopped_) return;
  coalescer_.Request([self = shared_from_this()] {
    if (self->stopped_) return;
    if (self->pictures_.Update(self->view_, self->status_, self->seq_, NowMs()) && self->link_ != nullptr)
      self->link_->Deliver(self->pictures_.Changes());
  });
}

}  // namespace meta
