// The results one tool has seen on one game server, and how long to show
// the newest.
//
// Two things the game view alone cannot tell:
//   - whose result it is. A seat taken in a game that was already decided
//     receives that game's result in its first full state (the server sends
//     the whole state, the result last, to whoever sits down). That result
//     belongs to the previous holder of the seat: it is not "You lost".
//     A spectator sees the same when a newcomer takes a freed seat.
//   - a result that is over too soon. Players who ask for a new game at
//     once end the result within milliseconds; the log keeps it on show for
//     a while and keeps the last few, names and scores as they were when the
//     game was decided (a newcomer's name never replaces the old holder's).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "game_view.h"
#include "message.h"

namespace tessarin {

struct LoggedResult {
  FinishedGame game;         // names and scores as they were at the end
  long long decidedAtMs = 0;
};

class ResultLog {
 public:
  // Long enough to read a line after the last move of a game.
  static constexpr long long kShownMs = 5000;
  static constexpr std::size_t kKept = 5;

  // `seated`: the tool plays (its own arrival counts); otherwise it watches.
  explicit ResultLog(bool seated) : seated_(seated) {}

  // Every parsed message, after the view has applied it.
  void Observe(const ServerMessage& message, const GameView& view, long long nowMs);

  // The seat was taken (by this player, or by a newcomer a spectator saw
  // sit down) in a game decided before; until the next game starts.
  bool ArrivedDecided() const { return arrivedDecided_; }
  // Who sat down in that decided game, as far as a spectator can tell ("" if
  // it cannot); for a player, its own seat.
  const std::string& Newcomer() const { return newcomer_; }

  // The result to show now: the newest while its game is over, and for
  // kShownMs after it was decided even when a new game has started.
  // nullptr when there is none to show (or it is someone else's).
  const LoggedResult* Shown(const GameView& view, long long nowMs) const;

  // The last kKept results, oldest first.
  const std::deque<LoggedResult>& Recent() const { return recent_; }

 private:
  void FollowFullState(const ServerMessage& message, const GameView& view);
  void TakeResult(const GameView& view, long long nowMs);
  static bool EndsTheOpenResult(MessageKind kind);

  bool seated_;
  // The first full state after a seat is taken: it opens with YOUARETWO
  // and ends with the slots, then the result when there is one.
  bool expectingFullState_ = false;
  bool inFullState_ = false;
  bool fullStateSlotsSeen_ = false;
  bool arrivedDecided_ = false;
  std::string newcomer_;
  // A spectator's nicknames before the seat changed.
  std::string nicksBefore_[2];
  // The newest result still takes the scores that trail it in its frame.
  bool open_ = false;
  int gamesSeen_ = 0;
  std::deque<LoggedResult> recent_;
};

// "won 1200:300" (a player's own score first) or, for a spectator (seat
// -1), "alice 1200:300" (the winner's name, cut to `nameRoom`, and score
// first).
std::string ShortResult(const FinishedGame& game, int seat, int nameRoom);

// The "last games" strip, newest first, in at most `lines` lines of
// `width`: the oldest results are left out until it fits. Empty before any.
std::vector<std::string> LastGamesLines(const std::deque<LoggedResult>& recent, int seat, int width, int lines);

}  // namespace tessarin
