// The computer as a browser player's opponent: a seat of the metaserver's
// own, played by the tools' bot brain (client/bot_brain.h) at the level the
// player asked, in the free seat of the player's game server.
//
// It goes through the same relay as a browser seat: a server_link of its
// own (one UDP socket, connected to the listed server's address, answering
// the PINGs), nothing but the play commands and NEWGAME sent. The game server
// knows nothing of it and is unchanged, so the countdown a newcomer gets to
// be ready is the page's: the bot waits 3-2-1 before its CONNECT. In a game
// that is already decided, or was left mid-game by the seat's last holder
// (the server keeps such a game standing for the next opponent), the bot
// sits down at once and, after the same 3-2-1, both seats ask for a new game.
//
// The bot sits only while its player's seat is live: it leaves when the
// player leaves or the seat ends, when the game server leaves the list, and
// when its player has sent nothing for two minutes (BotIdleMs). It never asks for a
// rematch by itself; it answers its player's ask. When it leaves it stops
// answering, and the server frees its seat by time-out, as for a browser.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "bot_brain.h"
#include "eventlog.h"
#include "game_view.h"
#include "picture_stream.h"
#include "registry.h"
#include "server_link.h"

namespace meta {

class browser_player;

// What a browser seat asks of the site about the computer (live_hub).
class computer_desk {
 public:
  virtual ~computer_desk() = default;
  // Whether a bot could be seated on `server` now: allowed there, none
  // there yet, and places left.
  virtual bool MayOffer(endpoint server) const = 0;
  // Seats a bot at `level` against `human`, or with 0 sends its bot away.
  virtual void Ask(const std::shared_ptr<browser_player>& human, int level) = 0;
};

class browser_bot : public server_link_owner, public std::enable_shared_from_this<browser_bot> {
 public:
  static constexpr int kCountdownSeconds = 3;
  static constexpr int kNicknameTries = 5;  // cpuN, cpuN-2, ... cpuN-5
  static constexpr int kThinkEveryMs = 10;  // the server's frame

  // `gone` runs once when the bot has stopped, with why, in words.
  browser_bot(boost::asio::io_context& io, const registry& list, endpoint server, int level,
              std::shared_ptr<browser_player> human, std::function<void(browser_bot*, const std::string&)> gone);

  void Start();
  // Leaves the seat, tells its player why, and runs `gone`.
  void Stop(const std::string& why);
  void ListChanged();

  void Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) override;
  void Changed() override {}

  int Level() const { return level_; }
  endpoint Server() const { return server_; }
  const std::string& Nick() const { return nick_; }
  bool Seated() const { return seated_; }
  bool Serves(const browser_player* human) const { return human_.lock().get() == human; }
  // Where its lines go (seated, gone and why); none when null.
  eventlog* events = nullptr;

 private:
  endpoint server_;
  int level_;
  std::weak_ptr<browser_player> human_;
  std::function<void(browser_bot*, const std::string&)> gone_;
  server_link link_;
  boost::asio::steady_timer second_;  // the countdown, the asks and the checks
  boost::asio::steady_timer think_;
  tessarin::GameView view_;
  tessarin::BotBrain brain_;
  std::string nick_;
  int nickTry_ = 1;
  int asked_ = 0;
  int countdown_ = kCountdownSeconds;
  bool staleGame_ = false;  // decided or left mid-game: both ask for a new one once seated
  bool connecting_ = false;
  bool seated_ = false;
  bool newGameSeen_ = false;  // in a stale game, the brain waits for the fresh one
  bool thinking_ = false;
  bool stopped_ = false;

  void Tell(const std::string& state, int seconds, const std::string& text);
  void EverySecond();
  void CountDown();
  void Connect();
  void Accepted();
  void Denied(const std::string& why);
  void Think();
  void ArmThinking();
  std::string Where() const;
  // Why the bot should go now, or "" while it may stay.
  std::string ReasonToLeave() const;
};

// How long the bot stays with a player who sends nothing: two minutes. A
// test build of the metaserver compiles this file with TESSARIN_BOT_IDLE_MS
// set shorter, so that the rule can be seen in seconds; the program itself
// has no setting for it.
int BotIdleMs();
// That time in words, for the bot's line when it leaves ("2 minutes").
std::string IdleWords(int ms);

// The bot's nickname: cpuN, then cpuN-2, cpuN-3, ... when the server says a
// name is in use.
std::string BotNickname(int level, int attempt);

}  // namespace meta
