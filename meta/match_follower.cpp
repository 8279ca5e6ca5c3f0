#include "match_follower.h"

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

namespace {

const char kNickInUse[] = "Nickname in use!";

}  // namespace

match_follower::match_follower(asio::io_context& io, live_hub& hub, endpoint source, const announcement& listed)
    : io_(io), hub_(hub), source_(source), listed_(listed), socket_(io), coalescer_(io), ask_(io), linger_(io) {
  pictures_.Update(view_, status_, seq_, NowMs());
}

match_follower::~match_follower() { CloseSocket(); }

std::string match_follower::Nick() const {
  const std::string& base = hub_.Config().watchnick;
  return nickTry_ == 0 ? base : base + std::to_string(nickTry_ + 1);
}

bool match_follower::OpenSocket() {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  // Connected: the kernel drops every datagram that is not from the server.
  if (!ec) socket_.connect(udp::endpoint(asio::ip::address_v4(source_.ip), source_.port), ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (ec) {
    CloseSocket();
    SetStatus("noanswer", "no answer from the server");
    return false;
  }
  return true;
}

void match_follower::CloseSocket() {
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

void match_follower::Start() {
  stopped_ = false;
  view_ = tessarin::GameView();
  nickTry_ = 0;
  asked_ = 0;
  SetStatus("connecting", "");
  LingerIfAlone();
  if (!OpenSocket()) return;
  Receive();
  Ask();
}

void match_follower::Stop() {
  stopped_ = true;
  CloseSocket();
  coalescer_.Cancel();
  ask_.cancel();
  linger_.cancel();
  for (live_link* link : std::set<live_link*>(viewers_)) link->Close();
}

void match_follower::Send(const char* text) {
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  // The text and its zero byte, one datagram; a full buffer loses it, as UDP may.
  socket_.send(asio::buffer(text, strlen(text) + 1), 0, ec);
}

void match_follower::Ask() {
  std::string request = "FOLLOW " + Nick();
  Send(request.c_str());
  // The server's answer to this FOLLOW starts the stream "heard" counts.
  heard_ = 0;
  ++asked_;
  askedAt_ = NowMs();
  AskLater();
}

// Once a second: FOLLOW again while unanswered; notice a server gone silent.
void match_follower::AskLater() {
  ask_.expires_after(std::chrono::milliseconds(kAskEveryMs));
  ask_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || !self->socket_.is_open()) return;
    long long now = NowMs();
    tessarin::Presence presence = self->view_.GetPresence();
    if (presence == tessarin::Presence::Connecting) {
      if (self->asked_ * kAskEveryMs >= kNoAnswerMs) self->SetStatus("noanswer", "no answer from the server");
      if (self->asked_ >= kAskTries) return;  // until the list says something new
      return self->Ask();
    }
    if (presence != tessarin::Presence::Denied && now - self->heardAt_ > kSilenceMs) {
      // The server dropped us (or restarted): ask afresh.
      self->view_ = tessarin::GameView();
      self->nickTry_ = 0;
      self->asked_ = 0;
      self->SetStatus("noanswer", "no answer from the server");
      return self->Ask();
    }
    if (presence != tessarin::Presence::Denied) self->AskLater();
  });
}

void match_follower::Receive() {
  socket_.async_receive(asio::buffer(buffer_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                           std::size_t size) {
    if (ec == asio::error::operation_aborted || self->stopped_ || !self->socket_.is_open()) return;
    if (!ec) {
      self->Handle(size);
      // Take what else has arrived before the picture goes out.
      for (int i = 0; i < 64; ++i) {
        boost::system::error_code more;
        std::size_t got = self->socket_.receive(asio::buffer(self->buffer_), 0, more);
        if (more) break;
        self->Handle(got);
      }
      self->Changed();
    }
    // A refused port shows up here as an error; the server may come back.
    self->Receive();
  });
}

void match_follower::Handle(std::size_t size) {
  ++seq_;
  heardAt_ = NowMs();
  bool parsed = tessarin::ParseServerMessage(buffer_.data(), size, message_) == tessarin::ParseStatus::Ok;
  if (parsed && message_.kind == tessarin::MessageKind::Ping) {
    // The server drops a follower that stops answering: answer first.
    char pong[32];
    snprintf(pong, sizeof pong, "PONG %d", message_.numbers[0]);
    Send(pong);
    return;
  }
  ++heard_;
  if (!parsed) return;
  if (message_.kind == tessarin::MessageKind::ConnectionDenied) {
    if (strcmp(message_.text, kNickInUse) == 0 && nickTry_ + 1 < kMaxNickTries) {
      ++nickTry_;
      asked_ = 0;
      return Ask();
    }
    view_.Apply(message_, heardAt_);
    SetStatus("refused", message_.text);
    return;
  }
  view_.Apply(message_, heardAt_);
  if (message_.kind == tessarin::MessageKind::ConnectionAccepted) SetStatus("following", "");
}

void match_follower::SetStatus(const std::string& state, const std::string& text) {
  if (status_.state == state && status_.text == text) return;
  status_.state = state;
  status_.text = text;
  Changed();
}

void match_follower::ListChanged(const entry* now) {
  if (stopped_) return;
  if (now == nullptr) {
    if (status_.state == "unlisted") return;
    // Nothing goes to a server that is not on the list.
    ask_.cancel();
    CloseSocket();
    SetStatus("unlisted", "this server is no longer listed");
    return;
  }
  bool waiting = status_.state == "refused" || status_.state == "unlisted" ||
                 (status_.state == "noanswer" && asked_ >= kAskTries);
  // Compared with what the entry said when we last asked, so that news that
  // came while the answer was on its way counts too.
  bool news = now->info.players != listed_.players || now->info.followers != listed_.followers ||
              status_.state == "unlisted";
  if (waiting && news) {
    listed_ = now->info;
    ask_.cancel();
    CloseSocket();
    Start();
  }
}

void match_follower::Changed() {
  if (stopped_) return;
  coalescer_.Request([self = shared_from_this()] { self->Flush(); });
}

void match_follower::Flush() {
  if (!pictures_.Update(view_, status_, seq_, NowMs(), heard_)) return;
  std::shared_ptr<const std::string> changes = pictures_.Changes();
  // Deliver may close a link, which detaches it: walk a copy.
  for (live_link* link : std::set<live_link*>(viewers_))
    if (viewers_.count(link)) link->Deliver(changes);
}

std::shared_ptr<const std::string> match_follower::FullPicture() { return pictures_.Full(); }

void match_follower::Attach(live_link* link) {
  linger_.cancel();
  viewers_.insert(link);
  link->Deliver(pictures_.Full());
}

void match_follower::Detach(live_link* link) {
  viewers_.erase(link);
  LingerIfAlone();
}

// Followed on for `watchlinger` seconds after the last viewer left (or when
// the viewer that started it never arrived), then stopped.
void match_follower::LingerIfAlone() {
  if (!viewers_.empty() || stopped_) return;
  linger_.expires_after(std::chrono::seconds(hub_.Config().watchlinger));
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->viewers_.empty() || self->stopped_) return;
    self->Stop();
    self->hub_.FollowerGone(self.get());
  });
}

}  // namespace meta
