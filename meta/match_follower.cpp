#include "match_follower.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "clock.h"
#include "live_hub.h"
#include "message.h"

namespace meta {

namespace {

const char kNickInUse[] = "Nickname in use!";
// Datagrams taken at once after the one that woke the follower, so that a
// burst from the server goes out to the viewers as one picture.
const int kDrainAtOnce = 64;

// Enough to show the match: who is there (the server says it right after
// letting a follower in) and the board.
bool ShowsTheMatch(const tessarin::GameView& view) {
  tessarin::Presence presence = view.GetPresence();
  bool placed = presence == tessarin::Presence::Playing || presence == tessarin::Presence::Alone ||
                presence == tessarin::Presence::Nobody;
  return placed && view.BoardMessages() > 0;
}

}  // namespace

match_follower::match_follower(boost::asio::io_context& io, const metaconf& config, const registry& list,
                               endpoint source, const announcement& listed,
                               std::function<void(match_follower*, follow_end)> gone)
    : config_(config),
      gone_(std::move(gone)),
      listed_(listed),
      server_(io, list, source, *this, kDrainAtOnce, "connecting"),
      coalescer_(io),
      ask_(io),
      linger_(io),
      letIn_(io) {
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
  startedMs_ = NowMs();
  AwaitLetIn();
  if (!server_.Open(shared_from_this())) return;
  Ask();
}

// The place is the server's for kLetInMs: by then it has let us in with the
// picture, or refused in its own words, or it never will.
void match_follower::AwaitLetIn() {
  waiting_ = true;
  letIn_.expires_after(std::chrono::milliseconds(kLetInMs));
  letIn_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || !self->waiting_) return;
    self->Drop(RefusalMessage("refused", "the server did not let this site follow the match"));
    self->gone_(self.get(), follow_end::not_let_in);
  });
}

void match_follower::Stop() {
  stopped_ = true;
  server_.Close();
  coalescer_.Cancel();
  ask_.cancel();
  linger_.cancel();
  letIn_.cancel();
  waiting_ = false;
  for (live_link* link : std::set<live_link*>(viewers_)) link->Close();
}

void match_follower::Drop(std::shared_ptr<const std::string> farewell) {
  farewell_ = farewell;
  // Close only after the farewell: the link writes what it was given first.
  for (live_link* link : std::set<live_link*>(viewers_)) link->Deliver(farewell);
  Stop();
}

follow_stage match_follower::Stage() const {
  if (waiting_) return follow_stage::waiting;
  if (server_.Status().state == "following" && ShowsTheMatch(view_)) return follow_stage::showing;
  return follow_stage::idle;
}

void match_follower::Hold(uint32_t client) { ++holders_[client]; }

void match_follower::Release(uint32_t client) {
  auto it = holders_.find(client);
  if (it == holders_.end()) return;
  if (--it->second <= 0) holders_.erase(it);
  // A viewer that never arrived: the follow lingers as for one that left.
  LingerIfAlone();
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
    // The server has answered in its own words: the follow waits for news.
    waiting_ = false;
    letIn_.cancel();
    server_.SetStatus("refused", message.text);
    return;
  }
  view_.Apply(message, nowMs);
  if (message.kind == tessarin::MessageKind::ConnectionAccepted) server_.SetStatus("following", "");
  if (waiting_ && ShowsTheMatch(view_)) {
    waiting_ = false;
    letIn_.cancel();
  }
}

void match_follower::ListChanged() {
  if (stopped_) return;
  const entry* now = server_.Listing();
  const std::string& state = server_.Status().state;
  if (now == nullptr) {
    if (state == "unlisted") return;
    // Nothing goes to a server that is not on the list; it may be listed
    // again, and then it is asked afresh.
    ask_.cancel();
    letIn_.cancel();
    waiting_ = false;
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

std::shared_ptr<const std::string> match_follower::FullPicture() {
  return farewell_ ? farewell_ : pictures_.Full();
}

void match_follower::Attach(live_link* link) {
  if (stopped_) {
    // Admitted while the follow was still on: it ended before the WebSocket
    // was open.
    if (farewell_) link->Deliver(farewell_);
    link->Close();
    return;
  }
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
  if (!Lingering() || stopped_) return;
  linger_.expires_after(std::chrono::seconds(config_.watchlinger));
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->Lingering() || self->stopped_) return;
    self->Stop();
    self->gone_(self.get(), follow_end::unwatched);
  });
}

match_viewer::match_viewer(std::shared_ptr<match_follower> match, uint32_t client)
    : match_(std::move(match)), client_(client) {
  match_->Hold(client_);
}

match_viewer::~match_viewer() { match_->Release(client_); }

}  // namespace meta
