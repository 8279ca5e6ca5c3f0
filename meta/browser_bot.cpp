#include "browser_bot.h"

#include <chrono>
#include <utility>

#include "browser_player.h"
#include "clock.h"
#include "message.h"

#ifndef TESSARIN_BOT_IDLE_MS
#define TESSARIN_BOT_IDLE_MS 120000
#endif

namespace meta {

namespace {

const int kIdleMs = TESSARIN_BOT_IDLE_MS;  // without a command from its player

// The server's words for a name taken (src/server_connections.cpp).
bool NicknameTaken(const char* reason) { return std::string(reason).find("in use") != std::string::npos; }

}  // namespace

int BotIdleMs() { return kIdleMs; }

std::string IdleWords(int ms) {
  bool minutes = ms >= 60000 && ms % 60000 == 0;
  int count = minutes ? ms / 60000 : (ms + 999) / 1000;
  return std::to_string(count) + (minutes ? " minute" : " second") + (count == 1 ? "" : "s");
}

std::string BotNickname(int level, int attempt) {
  std::string nick = "cpu" + std::to_string(level);
  return attempt <= 1 ? nick : nick + "-" + std::to_string(attempt);
}

browser_bot::browser_bot(boost::asio::io_context& io, const registry& list, endpoint server, int level,
                         std::shared_ptr<browser_player> human,
                         std::function<void(browser_bot*, const std::string&)> gone)
    : server_(server),
      level_(level),
      human_(human),
      gone_(std::move(gone)),
      link_(io, list, server, *this, 0, "connecting"),
      second_(io),
      think_(io),
      // Each bot breaks ties its own way, so two bots do not mirror each other.
      brain_(static_cast<unsigned>(NowMs()) * 7919u + EndpointKey(server) + 1u, level) {
  staleGame_ = human->GameStale();
}

void browser_bot::Start() {
  if (!link_.Open(shared_from_this())) return Stop("no socket could be had for the computer");
  if (staleGame_) {
    // The game there is over or half played: sit down now, count down, and
    // then both ask for a fresh one.
    Tell("countdown", countdown_, "The computer sits down; a new game starts in " + std::to_string(countdown_));
    Connect();
  } else {
    Tell("countdown", countdown_, "The computer plays in " + std::to_string(countdown_));
  }
  EverySecond();
}

void browser_bot::Stop(const std::string& why) {
  if (stopped_) return;
  stopped_ = true;
  // No more PONGs: the server frees the seat by time-out.
  link_.Close();
  second_.cancel();
  think_.cancel();
  if (auto human = human_.lock()) human->SetComputer({level_, "gone", 0, "The computer left: " + why});
  if (events != nullptr)
    events->Write("bot gone: %s (level %d) from %s (%s)", nick_.empty() ? BotNickname(level_, 1).c_str() : nick_.c_str(),
                  level_, Where().c_str(), why.c_str());
  auto self = shared_from_this();  // through gone_, which drops the hub's reference
  gone_(this, why);
}

std::string browser_bot::Where() const { return AddressText(server_.ip) + ":" + std::to_string(server_.port); }

void browser_bot::ListChanged() {
  if (!stopped_ && link_.Listing() == nullptr) Stop("the game server is no longer listed");
}

void browser_bot::Tell(const std::string& state, int seconds, const std::string& text) {
  if (auto human = human_.lock()) human->SetComputer({level_, state, seconds, text});
}

std::string browser_bot::ReasonToLeave() const {
  auto human = human_.lock();
  if (!human || !human->SeatLive()) return "its player left";
  if (NowMs() - human->LastCommandMs() >= kIdleMs) return "its player sent nothing for " + IdleWords(kIdleMs);
  return "";
}

// Once a second: the countdown, the CONNECT asked again, and whether the
// bot still has a reason to sit.
void browser_bot::EverySecond() {
  second_.expires_after(std::chrono::seconds(1));
  second_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped_) return;
    std::string why = self->ReasonToLeave();
    if (!why.empty()) return self->Stop(why);
    if (self->connecting_ && self->view_.GetPresence() == tessarin::Presence::Connecting) {
      if (self->asked_ >= browser_player::kAskTries) return self->Stop("the game server did not answer it");
      self->link_.Send("CONNECT " + self->nick_);
      ++self->asked_;
    }
    self->CountDown();
    self->EverySecond();
  });
}

void browser_bot::CountDown() {
  // Before a fresh game the count runs while the bot stands; after sitting
  // down in a stale one, only once seated.
  if (countdown_ <= 0 || (staleGame_ && !seated_)) return;
  --countdown_;
  if (countdown_ > 0) {
    Tell("countdown", countdown_,
         (staleGame_ ? "A new game starts in " : "The computer plays in ") + std::to_string(countdown_));
    return;
  }
  if (!staleGame_) return Connect();
  // Both ask; the server starts the game at once.
  link_.Send("NEWGAME");
  if (auto human = human_.lock()) human->AskNewGameForComputer();
  Tell("seated", 0, "");
}

void browser_bot::Connect() {
  nick_ = BotNickname(level_, nickTry_);
  view_ = tessarin::GameView();
  view_.SetOwnNick(nick_.c_str());
  connecting_ = true;
  asked_ = 1;
  link_.Send("CONNECT " + nick_);
}

void browser_bot::Accepted() {
  connecting_ = false;
  seated_ = true;
  link_.Send("WHOAMI");  // the brain plays from its own side of the board
  if (events != nullptr) events->Write("bot seated: %s (level %d) on %s", nick_.c_str(), level_, Where().c_str());
  if (!staleGame_) Tell("seated", 0, "");
  else Tell("countdown", countdown_, "A new game starts in " + std::to_string(countdown_));
}

void browser_bot::Denied(const std::string& why) {
  connecting_ = false;
  if (NicknameTaken(why.c_str()) && nickTry_ < kNicknameTries) {
    ++nickTry_;
    return Connect();
  }
  if (auto human = human_.lock()) human->SetComputer({level_, "refused", 0, "The game server said: " + why});
  Stop("the game server refused it: " + why);
}

void browser_bot::Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) {
  if (!parsed || stopped_) return;
  if (!connecting_ && !seated_) return;  // before its CONNECT: nothing is ours
  view_.Apply(message, nowMs);
  brain_.OnMessage(message, view_);
  switch (message.kind) {
    case tessarin::MessageKind::ConnectionAccepted:
      if (connecting_) Accepted();
      break;
    case tessarin::MessageKind::ConnectionDenied:
      if (connecting_) Denied(message.text);
      break;
    case tessarin::MessageKind::NewGame:
      newGameSeen_ = true;
      break;
    case tessarin::MessageKind::YouAreAlone:
      // Its player is no longer on the server (timed out there).
      if (seated_) return Stop("its player left the game server");
      break;
    case tessarin::MessageKind::EnemyNewGame:
      // Its player asks for a new game: the bot agrees, and never asks alone.
      if (seated_ && view_.Result() != tessarin::GameResult::Undecided) link_.Send("NEWGAME");
      break;
    default:
      break;
  }
  ArmThinking();
}

// While a game runs, the brain is asked every frame what to do, as
// tessarin-bot asks it; otherwise the bot sleeps until a datagram comes.
void browser_bot::ArmThinking() {
  if (thinking_ || stopped_ || !seated_ || view_.GetPresence() != tessarin::Presence::Playing ||
      view_.Result() != tessarin::GameResult::Undecided)
    return;
  thinking_ = true;
  think_.expires_after(std::chrono::milliseconds(kThinkEveryMs));
  think_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->thinking_ = false;
    if (ec || self->stopped_) return;
    self->Think();
    self->ArmThinking();
  });
}

void browser_bot::Think() {
  // Not before the countdown in a stale game let the new one start.
  if (staleGame_ && !newGameSeen_) return;
  if (const char* command = brain_.NextCommand(view_, NowMs())) link_.Send(command);
}

}  // namespace meta
