// Cuts the stream a match's follower receives into games, and records each.
//
// The follower hears what player 0 hears. From that stream alone the
// recorder tells where a game starts and ends:
//
//   - a game starts at a "NEWGAME" both players agreed to (the server sends
//     one also when the last player has gone, with nobody seated: that one
//     starts nothing). Its recording opens with the picture the follower had
//     just before (who plays, as last received), made by the metaserver, then
//     the NEWGAME itself at ms 0;
//   - or, when the follower arrives during a game, at the full refresh the
//     server sent it ("from joined M:SS"). The refresh ends with the slots,
//     and then, in a game already decided, with that game's result: such a
//     refresh belongs to a game someone else saw end, and is not recorded
//     (nor is anything else until the next NEWGAME). The same goes for the
//     refresh a newcomer's arrival sends to everyone;
//   - a game ends at its result (the rest of the frame that decided it still
//     belongs to it: the board with its rows removed, a result declared
//     again), at a player's leaving during the game ("unfinished"), at a
//     NEWGAME agreed before any result ("abandoned", and the next game starts
//     there), or when the follow ends ("cut").
//
// A seat whose nickname changes during the game is recorded with both
// holders and when. CHAT is recorded only when asked for; PINGs always.
// Nothing here blocks or touches the disk: the recorder is fed on the
// serving thread and hands each finished game to `done`.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_record.h"
#include "game_view.h"
#include "message.h"
#include "recording.h"

namespace meta {

class game_recorder {
 public:
  // After a result, what the deciding frame still sends arrives at once; a
  // datagram this much later is not part of it.
  static constexpr long long kResultTailMs = 1000;
  // A recording that grows beyond this ends there ("cut"): a bot game
  // writes some 6 KB a second, an hour's game some 22 MB, and a server that
  // floods its followers must not fill the metaserver's memory.
  static constexpr size_t kLongestLog = 32u << 20;
  // A refresh is some forty datagrams; one whose slots never came (lost) is
  // given up after this many.
  static constexpr size_t kLongestRefresh = 1000;

  explicit game_recorder(std::function<void(game_record&&)> done = nullptr) : done_(std::move(done)) {}

  void SetDone(std::function<void(game_record&&)> done) { done_ = std::move(done); }
  // The server's address ("a.b.c.d:port") and description, as listed; each
  // recording keeps what they were when it began.
  void SetServer(const std::string& address, const std::string& description);
  // The game's length in minutes as the server announces it (-1: it sets
  // none). Used for where a follower that arrives mid-game joined.
  void SetGameMinutes(int minutes) { gameMinutes_ = minutes; }
  void SetRecordChat(bool on) { recordChat_ = on; }
  // 1..5 when the seat is held by one of this metaserver's bots, 0 otherwise.
  void SetBotLevel(int seat, int level);
  // Unix time in ms, for the start and end in UTC (tests drive it).
  void SetWallClock(std::function<long long()> unixMs) { wallClock_ = std::move(unixMs); }

  // Every datagram the follower receives, parsed, with the view after the
  // message was applied and the follower's steady clock in ms.
  void Heard(const char* bytes, size_t length, const tessarin::ServerMessage& m,
             const tessarin::GameView& viewAfterApply, long long nowMs);
  // A datagram the client library could not read: recorded as it came while
  // a game is recorded, and otherwise without meaning.
  void HeardUnreadable(const char* bytes, size_t length, long long nowMs);
  // The follow ended: a game being recorded ends "cut" (or with the result
  // it already had). Afterwards the recorder starts afresh.
  void Stop(long long nowMs);

  // A game is being recorded now.
  bool Recording() const { return phase_ == phase::playing || phase_ == phase::decided; }

 private:
  enum class phase {
    idle,     // no game being recorded
    refresh,  // a full refresh came while idle: is its game decided?
    playing,  // recording a game without result
    decided,  // recording the rest of the frame that decided it
  };
  struct held_datagram {
    long long atMs;
    std::string bytes;
  };

  void Idle(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text, long long nowMs);
  void Refresh(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
               long long nowMs);
  void Playing(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
               long long nowMs);
  void Decided(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
               long long nowMs);

  void RememberOpening(const tessarin::ServerMessage& m, const std::string& text);
  void BeginRefresh(const std::string& text, long long nowMs);
  void HoldInRefresh(const std::string& text, long long nowMs);
  void StartFromNewGame(const tessarin::GameView& view, const std::string& text, long long nowMs);
  void StartJoined(const tessarin::GameView& view);
  void Begin(long long startMs, long long startedUnixMs, bool joined, const std::string& joinedAt);
  void Append(const std::string& text, long long nowMs);
  void TakeScores(const tessarin::GameView& view);
  void Declared(tessarin::MessageKind kind, const tessarin::GameView& view, long long nowMs, bool again);
  tessarin::EndReason JudgeEnd(const tessarin::GameView& view, int winner, long long nowMs) const;
  void SeatHeldBy(int seat, const std::string& nick, long long nowMs);
  void Finish(const std::string& outcome, int winner, const std::string& how);
  void FinishWithResult();
  void EndIfTooLong();
  std::string JoinedAt(const tessarin::GameView& view) const;
  long long GameLengthFrames(long long left) const;
  long long WallNow() const;

  std::function<void(game_record&&)> done_;
  std::function<long long()> wallClock_;
  std::string address_, description_;
  int gameMinutes_ = 0;  // 0: not told
  bool recordChat_ = false;
  int botLevel_[2] = {0, 0};

  phase phase_ = phase::idle;
  // The latest of each, for the opening picture of a game that starts at a
  // NEWGAME: who is seated, and the nicknames.
  std::string lastTwo_, lastOwnNick_, lastEnemyNick_;
  long long clockReportedAtMs_ = 0;  // when the last TIMELEFT came

  // The refresh held until it is known whether its game is decided.
  std::vector<held_datagram> refresh_;
  long long refreshUnixMs_ = 0;
  bool refreshSlotsSeen_ = false;
  std::string refreshJoinedAt_;
  std::string refreshNicks_[2];

  // The game being recorded.
  std::optional<recording_writer> writer_;
  game_record record_;
  long long startMs_ = 0;
  long long resultMs_ = 0;
  int winner_ = 0;
  tessarin::EndReason reason_ = tessarin::EndReason::Unknown;
};

}  // namespace meta
