#include "browser_player.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <utility>

#include "clock.h"
#include "message.h"

namespace meta {

namespace {

const char kFullRefusal[] = "We're full";  // the server's words when both seats are taken
const char kStoppedAnswering[] = "the game server stopped answering; this game is over";

}  // namespace

browser_player::browser_player(boost::asio::io_context& io, const registry& list, endpoint source,
                               uint64_t& commandsDropped, std::function<void(browser_player*)> gone)
    : commandsDropped_(commandsDropped),
      gone_(std::move(gone)),
      server_(io, list, source, *this, 0, "nickname"),
      watch_(io, server_, [this] { LinkChanged(); }),
      coalescer_(io),
      ask_(io),
      pace_(io),
      source_(source) {
  // A second's worth of commands from the start.
  allowance_.Fill(kCommandsPerSecond, NowMs());
  if (const entry* listed = server_.Listing()) description_ = listed->info.description;
  pictures_.Update(view_, Shown(), server_.Seq(), NowMs());
}

void browser_player::Stop() { End("the site stopped"); }

void browser_player::End(const char* why) {
  if (stopped_) return;
  stopped_ = true;
  if (taken_) Note(seat_event::freed, why);
  watch_.Stop();
  // No more PONGs: the server frees the seat by time-out.
  server_.Close();
  coalescer_.Cancel();
  ask_.cancel();
  pace_.cancel();
  if (link_ != nullptr) link_->Close();
  gone_(this);
}

void browser_player::Note(seat_event event, const std::string& text) {
  if (events_) events_(event, text);
}

link_status browser_player::Shown() const {
  link_status shown = server_.Status();
  bool serverWords = shown.state == "refused" && view_.GetPresence() == tessarin::Presence::Denied &&
                     shown.text == view_.DenialReason();
  if (!shown.text.empty()) shown.from = serverWords ? kFromServer : kFromSite;
  shown.full = serverWords && shown.text == kFullRefusal;
  shown.description = description_;
  shown.link = watch_.Link();
  shown.arrivedDecided = arrivedDecided_;
  shown.kept = lastKept_;
  return shown;
}

// Lost: the page is told the game is over, then the seat ends.
void browser_player::LinkChanged() {
  if (!watch_.Lost()) return Changed();
  server_.SetStatus("closed", kStoppedAnswering);
  pictures_.Update(view_, Shown(), server_.Seq(), NowMs());
  if (link_ != nullptr) link_->Deliver(pictures_.Full());
  // Ended from the loop, not from inside the watch that calls this.
  boost::asio::post(ask_.get_executor(),
                    [self = shared_from_this()] { self->End("the game server stopped answering"); });
}

void browser_player::ListChanged() {
  if (stopped_) return;
  const entry* listed = server_.Listing();
  if (listed != nullptr) {
    if (listed->info.description == description_) return;
    description_ = listed->info.description;
    return Changed();
  }
  // Nothing goes to a server that left the list.
  ask_.cancel();
  watch_.Stop();
  server_.Unlisted();
}

void browser_player::Attach(live_link* link) {
  if (link_ != nullptr) link_->Close();
  link_ = link;
  link->Deliver(pictures_.Full());
}

void browser_player::Detach(live_link* link) {
  if (link != link_) return;
  link_ = nullptr;
  // Keep this object alive through End, which drops the hub's reference.
  auto self = shared_from_this();
  End("the browser left");
}

void browser_player::Received(live_link*, const std::string& text) {
  if (stopped_) return;
  if (!allowance_.Take(kCommandsPerSecond, NowMs())) {
    ++commandsDropped_;
    return;
  }
  browser_command c = ParseBrowserCommand(text);
  const std::string state = server_.Status().state;
  switch (c.kind) {
    case browser_command::none:
      ++commandsDropped_;
      if (state == "nickname" || state == "refused") server_.SetStatus(state, c.error);
      return;
    case browser_command::join:
      if (state == "nickname" || state == "refused" || state == "noanswer") Join(c.text);
      return;
    case browser_command::command:
      if (state == "playing") Command(c.text);
      return;
    case browser_command::chat:
      if (state == "playing") server_.Send("CHAT " + c.text);
      return;
    case browser_command::computer:
      if (state == "playing") AskComputer(c.level);
      return;
  }
}

void browser_player::Join(const std::string& nick) {
  if (!server_.Open(shared_from_this())) return;
  nick_ = nick;
  view_ = tessarin::GameView();
  view_.SetOwnNick(nick.c_str());
  asked_ = 0;
  arrival_ = arrival::none;
  arrivalSlots_ = 0;
  arrivedDecided_ = false;
  server_.SetStatus("connecting", "");
  Ask();
}

void browser_player::Ask() {
  server_.Send("CONNECT " + nick_);
  ++asked_;
  ask_.expires_after(std::chrono::milliseconds(server_link::kAskEveryMs));
  ask_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_ || self->view_.GetPresence() != tessarin::Presence::Connecting) return;
    // The server limits its answers to strangers per address, and every
    // browser player shares this one.
    self->server_.Unanswered(self->asked_);
    if (self->asked_ < kAskTries) self->Ask();
  });
}

void browser_player::Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) {
  watch_.Heard();
  if (!parsed) return;
  view_.Apply(message, nowMs);
  moves_.OnMessage(message, view_);
  JudgeArrival(message);
  switch (message.kind) {
    case tessarin::MessageKind::ConnectionAccepted:
      if (taken_) break;  // an answer to a CONNECT sent again
      taken_ = true;
      server_.SetStatus("playing", "");
      watch_.Start();
      Note(seat_event::taken, "");
      // The seat decides which way up the page draws the board.
      server_.Send("WHOAMI");
      break;
    case tessarin::MessageKind::ConnectionDenied:
      if (taken_) break;
      server_.SetStatus("refused", message.text);
      Note(seat_event::refused, message.text);
      break;
    case tessarin::MessageKind::YouAre:
      server_.SetSeat(view_.OwnIndex());
      break;
    default:
      break;
  }
  FollowForComputer(message);
  if (moves_.Pending() > 0) Pace();
}

// The state the server sends when the match fills (both players' slots
// last) ends with YOUWON or YOULOST when the game there is already decided;
// a result after anything else is one this player played for.
void browser_player::JudgeArrival(const tessarin::ServerMessage& message) {
  switch (message.kind) {
    case tessarin::MessageKind::ConnectionAccepted:
      if (arrival_ == arrival::none) arrival_ = arrival::awaiting;
      return;
    case tessarin::MessageKind::NewGame:
      arrival_ = arrival::judged;
      if (arrivedDecided_) Changed();
      arrivedDecided_ = false;
      return;
    case tessarin::MessageKind::YouWon:
    case tessarin::MessageKind::YouLost:
      if (arrival_ == arrival::awaiting) arrivedDecided_ = true;
      arrival_ = arrival::judged;
      return;
    case tessarin::MessageKind::YourSlots:
    case tessarin::MessageKind::EnemySlots:
      if (arrival_ == arrival::awaiting) ++arrivalSlots_;
      return;
    default:
      if (arrival_ == arrival::awaiting && arrivalSlots_ >= 2) arrival_ = arrival::judged;
      return;
  }
}

void browser_player::Command(const std::string& keyword) {
  lastCommandAt_ = NowMs();
  if (keyword == "LEFT" || keyword == "RIGHT") {
    moves_.Press(keyword == "LEFT" ? -1 : 1);
    return Pace();
  }
  moves_.Sent(keyword.c_str(), view_, NowMs());
  server_.Send(keyword);
}

// Sends the presses the server's move allowance takes now, and comes back
// for the rest a frame later.
void browser_player::Pace() {
  long long now = NowMs();
  while (const char* move = moves_.Next(view_, now)) server_.Send(move);
  if (moves_.Pending() == 0 || paceArmed_) return;
  paceArmed_ = true;
  pace_.expires_after(std::chrono::milliseconds(kFrameMs));
  pace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->paceArmed_ = false;
    if (!ec && !self->stopped_) self->Pace();
  });
}

void browser_player::Changed() {
  if (stopped_) return;
  coalescer_.Request([self = shared_from_this()] {
    if (self->stopped_) return;
    if (self->pictures_.Update(self->view_, self->Shown(), self->server_.Seq(), NowMs()) &&
        self->link_ != nullptr)
      self->link_->Deliver(self->pictures_.Changes());
  });
}

bool browser_player::GameStale() const {
  return view_.Result() != tessarin::GameResult::Undecided || playedSinceNewGame_;
}

void browser_player::AskNewGameForComputer() {
  if (SeatLive()) Command("NEWGAME");
}

void browser_player::SetComputer(const computer_status& computer) {
  if (!stopped_) server_.SetComputer(computer);
}

void browser_player::AskComputer(int level) {
  // Asking counts as being there: the bot's idle time starts now.
  lastCommandAt_ = NowMs();
  if (desk_ == nullptr) return;
  const std::string& now = server_.Status().computer.state;
  bool botHere = now == "countdown" || now == "seated";
  if (level != 0 && !botHere && view_.GetPresence() != tessarin::Presence::Alone)
    return SetComputer({level, "refused", 0, "This site: the computer takes a seat only when you are alone"});
  desk_->Ask(shared_from_this(), level);
}

// What the offer of the computer depends on: whether the player is alone,
// and whether the game standing now was begun with someone else.
void browser_player::FollowForComputer(const tessarin::ServerMessage& message) {
  switch (message.kind) {
    case tessarin::MessageKind::NewGame:
      // A new game with an opponent seated is being played from its start.
      playedSinceNewGame_ = view_.GetPresence() == tessarin::Presence::Playing;
      break;
    case tessarin::MessageKind::YouAreTwo:
      playedSinceNewGame_ = true;
      break;
    case tessarin::MessageKind::ConnectionAccepted:
      lastCommandAt_ = NowMs();
      break;
    case tessarin::MessageKind::YouAreAlone:
      break;
    default:
      return;
  }
  OfferComputer();
}

void browser_player::OfferComputer() {
  const std::string& now = server_.Status().computer.state;
  if (now == "countdown" || now == "seated") return;  // a bot is on its way or here
  bool alone = SeatLive() && view_.GetPresence() == tessarin::Presence::Alone;
  if (alone && desk_ != nullptr && desk_->MayOffer(source_)) {
    // What the last bot's going said stays beside the offer.
    server_.SetComputer({0, "offered", 0, now == "gone" || now == "refused" ? server_.Status().computer.text : ""});
  } else if (now == "offered") {
    server_.SetComputer({});
  }
}

}  // namespace meta
