#include "match_follower.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "clock.h"
#include "message.h"

namespace meta {

namespace {

const char kNickInUse[] = "Nickname in use!";
// Datagrams taken at once after the one that woke the follower, so that a
// burst from the server goes out to the viewers as one picture.
const int kDrainAtOnce = 64;

}  // namespace

match_follower::match_follower(boost::asio::io_context& io, const metaconf& config, const registry& list,
                               endpoint source, const announcement& listed, std::function<void(match_follower*)> gone)
    : config_(config),
      gone_(std::move(gone)),
      listed_(listed),
      server_(io, list, source, *this, kDrainAtOnce, "connecting"),
      coalescer_(io),
      ask_(io),
      linger_(io) {
  pictures_.Update(view_, server_.Status(), server_.Seq(), NowMs());
}

std::string match_follower::Nick() const {
  const std::string& base = config_.watchnick;
  return nickTry_ == 0 ? base : base + std::to_string(nickTry_ + 1);
}

void match_follower::Start() {
  stopped_ = false;
  view_ = tessarin::GameView();
  nickTry_ = 0;
  asked_ = 0;
  server_.SetStatus("connecting", "");
  LingerIfAlone();
  if (!server_.Open(shared_from_this())) return;
  Ask();
}

void match_follower::Stop() {
  stopped_ = true;
  server_.Close();
  coalescer_.Cancel();
  ask_.cancel();
  linger_.cancel();
  for (live_link* link : std::set<live_link*>(viewers_)) link->Close();
}

void match_follower::Ask() {
  server_.Send("FOLLOW " + Nick());
  // The server's answer to this FOLLOW starts the stream "heard" counts.
  heard_ = 0;
  ++asked_;
  AskLater();
}

// Once a second: FOLLOW again while unanswered; notice a server gone silent.
void match_follower::AskLater() {
  ask_.expires_after(std::chrono::milliseconds(server_link::kAskEveryMs));
  ask_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || !self->server_.IsOpen()) return;
    long long now = NowMs();
    tessarin::Presence presence = self->view_.GetPresence();
    if (presence == tessarin::Presence::Connecting) {
      self->server_.Unanswered(self->asked_);
      if (self->asked_ >= kAskTries) return;  // until the list says something new
      return self->Ask();
    }
    if (presence != tessarin::Presence::Denied && now - self->server_.HeardAt() > kSilenceMs) {
      // The server dropped us (or restarted): ask afresh.
      self->view_ = tessarin::GameView();
      self->nickTry_ = 0;
      self->asked_ = 0;
      self->server_.SetNoAnswer();
      return self->Ask();
    }
    if (presence != tessarin::Presence::Denied) self->AskLater();
  });
}

void match_follower::Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) {
  ++heard_;
  if (!parsed) return;
  if (message.kind == tessarin::MessageKind::ConnectionDenied) {
    if (strcmp(message.text, kNickInUse) == 0 && nickTry_ + 1 < kMaxNickTries) {
      ++nickTry_;
      asked_ = 0;
      return Ask();
    }
    view_.Apply(message, nowMs);
    server_.SetStatus("refused", message.text);
    return;
  }
  view_.Apply(message, nowMs);
  if (message.kind == tessarin::MessageKind::ConnectionAccepted) server_.SetStatus("following", "");
}

void match_follower::ListChanged() {
  if (stopped_) return;
  const entry* now = server_.Listing();
  const std::string& state = server_.Status().state;
  if (now == nullptr) {
    if (state == "unlisted") return;
    // Nothing goes to a server that is not on the list.
    ask_.cancel();
    server_.Unlisted();
    return;
  }
  bool waiting = state == "refused" || state == "unlisted" || (state == "noanswer" && asked_ >= kAskTries);
  // Compared with what the entry said when we last asked, so that news that
  // came while the answer was on its way counts too.
  bool news = now->info.players != listed_.players || now->info.followers != listed_.followers ||
              state == "unlisted";
  if (waiting && news) {
    listed_ = now->info;
    ask_.cancel();
    server_.Close();
    Start();
  }
}

void match_follower::Changed() {
  if (stopped_) return;
  coalescer_.Request([self = shared_from_this()] { self->Flush(); });
}

void match_follower::Flush() {
  if (!pictures_.Update(view_, server_.Status(), server_.Seq(), NowMs(), heard_)) return;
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
  linger_.expires_after(std::chrono::seconds(config_.watchlinger));
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->viewers_.empty() || self->stopped_) return;
    self->Stop();
    self->gone_(self.get());
  });
}

}  // namespace meta
