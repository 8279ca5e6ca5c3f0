#include "match_follower.h"

#include <boost/asio/post.hpp>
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
const char kStoppedAnswering[] = "the game server stopped answering; this game is over";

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
      watch_(io, server_, [this] { LinkChanged(); }),
      coalescer_(io),
      ask_(io),
      viewersLater_(io),
      linger_(io),
      letIn_(io),
      description_(listed.description) {
  pictures_.Update(view_, Shown(), server_.Seq(), NowMs());
}

link_status match_follower::Shown() const {
  link_status shown = server_.Status();
  bool serverWords = shown.state == "refused" && view_.GetPresence() == tessarin::Presence::Denied &&
                     shown.text == view_.DenialReason();
  if (!shown.text.empty()) shown.from = serverWords ? kFromServer : kFromSite;
  shown.description = description_;
  shown.viewers = shownViewers_;
  shown.link = watch_.Link();
  shown.kept = lastKept_;
  return shown;
}

// Lost: the viewers are told the game is over, then the follow ends.
void match_follower::LinkChanged() {
  if (!watch_.Lost()) return Changed();
  server_.SetStatus("closed", kStoppedAnswering);
  pictures_.Update(view_, Shown(), server_.Seq(), NowMs(), heard_);
  std::shared_ptr<const std::string> last = pictures_.Full();
  // Ended from the loop, not from inside the watch that calls this.
  boost::asio::post(ask_.get_executor(), [self = shared_from_this(), last] {
    if (self->stopped_) return;
    self->Drop(last);
    self->gone_(self.get(), follow_end::lost);
  });
}

void match_follower::CountViewers() {
  if (viewersArmed_) return;
  long long wait = viewersShownAt_ + kViewersEveryMs - NowMs();
  if (wait <= 0) return ShowViewers();
  viewersArmed_ = true;
  viewersLater_.expires_after(std::chrono::milliseconds(wait));
  viewersLater_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->viewersArmed_ = false;
    if (!ec && !self->stopped_) self->ShowViewers();
  });
}

void match_follower::ShowViewers() {
  viewersShownAt_ = NowMs();
  if (shownViewers_ == Viewers()) return;
  shownViewers_ = Viewers();
  Changed();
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
  rejoining_ = false;
  watch_.Stop();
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

void match_follower::Pinged(const tessarin::ServerMessage& message, long long nowMs) { Tell(message, nowMs); }

void match_follower::Tell(const tessarin::ServerMessage& message, long long nowMs) {
  if (recorder_) recorder_->Heard(server_.LastBytes(), server_.LastSize(), message, view_, nowMs);
}

void match_follower::Record(const std::string& address, std::function<void(game_record&&)> recorded, bool chat) {
  recorder_ = std::make_unique<game_recorder>(std::move(recorded));
  recorder_->SetServer(address, description_);
  recorder_->SetGameMinutes(listed_.gametime);
  recorder_->SetRecordChat(chat);
}

void match_follower::SetKept(bool kept) {
  if (kept == kept_) return;
  kept_ = kept;
  if (kept_) {
    linger_.cancel();
  } else {
    LingerIfAlone();
  }
}

std::string match_follower::Refusal() const {
  return server_.Status().state == "refused" ? server_.Status().text : std::string();
}

void match_follower::ShowKept(const kept_game& game) {
  lastKept_ = game;
  Changed();
}

void match_follower::Stop() {
  if (recorder_ && !stopped_) recorder_->Stop(NowMs());
  stopped_ = true;
  server_.Close();
  coalescer_.Cancel();
  ask_.cancel();
  linger_.cancel();
  letIn_.cancel();
  viewersLater_.cancel();
  watch_.Stop();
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
  // The server greets each follower in the chat; this one is the site's own.
  pictures_.HideChatLine("Join: " + Nick());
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
      // The server dropped us (or restarted and forgot us): ask again. The
      // page keeps the picture, and says the server is not answering, until
      // it lets us in afresh or the watch gives it up.
      if (!self->rejoining_) {
        self->rejoining_ = true;
        self->nickTry_ = 0;
        self->asked_ = 0;
      }
      return self->Ask();
    }
    if (presence != tessarin::Presence::Denied) self->AskLater();
  });
}

void match_follower::Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) {
  ++heard_;
  watch_.Heard();
  if (!parsed) {
    if (recorder_) recorder_->HeardUnreadable(server_.LastBytes(), server_.LastSize(), nowMs);
    return;
  }
  bool answer = message.kind == tessarin::MessageKind::ConnectionAccepted ||
                message.kind == tessarin::MessageKind::ConnectionDenied;
  bool in = view_.GetPresence() != tessarin::Presence::Connecting &&
            view_.GetPresence() != tessarin::Presence::Denied;
  // The server still has us: the FOLLOWs sent meanwhile answer nothing.
  if (in && !rejoining_ && answer) return;
  if (!answer && rejoining_) rejoining_ = false;
  if (message.kind == tessarin::MessageKind::ConnectionDenied) {
    if (strcmp(message.text, kNickInUse) == 0 && nickTry_ + 1 < kMaxNickTries) {
      ++nickTry_;
      asked_ = 0;
      return Ask();
    }
    if (rejoining_) view_ = tessarin::GameView();
    rejoining_ = false;
    watch_.Stop();
    view_.Apply(message, nowMs);
    // The server has answered in its own words: the follow waits for news.
    waiting_ = false;
    letIn_.cancel();
    server_.SetStatus("refused", message.text);
    return;
  }
  if (message.kind == tessarin::MessageKind::ConnectionAccepted) {
    // Let in afresh: the picture starts again from the server's state.
    if (rejoining_) view_ = tessarin::GameView();
    rejoining_ = false;
    view_.Apply(message, nowMs);
    Tell(message, nowMs);
    server_.SetStatus("following", "");
    return watch_.Start();
  }
  view_.Apply(message, nowMs);
  Tell(message, nowMs);
  if (waiting_ && ShowsTheMatch(view_)) {
    waiting_ = false;
    letIn_.cancel();
  }
}

void match_follower::ListChanged() {
  if (stopped_) return;
  const entry* now = server_.Listing();
  const std::string& state = server_.Status().state;
  if (now != nullptr && now->info.description != description_) {
    description_ = now->info.description;
    Changed();
  }
  if (now == nullptr) {
    if (state == "unlisted") return;
    // Nothing goes to a server that is not on the list; it may be listed
    // again, and then it is asked afresh.
    ask_.cancel();
    letIn_.cancel();
    watch_.Stop();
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

// A follow kept for its recording alone has nobody to show the pictures to:
// the view, the status and the counts stay up to date all the same, and the
// first viewer's whole picture is made from them when it comes (Attach).
void match_follower::Changed() {
  if (stopped_ || viewers_.empty()) return;
  coalescer_.Request([self = shared_from_this()] { self->Flush(); });
}

void match_follower::Flush(live_link* skip) {
  // The last viewer left while this flush was waiting for its frame.
  if (viewers_.empty()) return;
  if (!pictures_.Update(view_, Shown(), server_.Seq(), NowMs(), heard_)) return;
  std::shared_ptr<const std::string> changes = pictures_.Changes();
  // Deliver may close a link, which detaches it: walk a copy.
  for (live_link* link : std::set<live_link*>(viewers_))
    if (link != skip && viewers_.count(link)) link->Deliver(changes);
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
  CountViewers();
  // The newcomer's whole picture already counts it when the count may go
  // out now; the others get the change.
  Flush(link);
  link->Deliver(pictures_.Full());
}

void match_follower::Detach(live_link* link) {
  viewers_.erase(link);
  CountViewers();
  LingerIfAlone();
}

// Followed on for `watchlinger` seconds after the last viewer left (or when
// the viewer that started it never arrived), then stopped.
void match_follower::LingerIfAlone() {
  if (!Lingering() || stopped_ || kept_) return;
  linger_.expires_after(std::chrono::seconds(config_.watchlinger));
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->Lingering() || self->stopped_ || self->kept_) return;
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
