// A client's picture of one Tessarin game, kept up to date from the server's
// messages.
//
// The server writes every message about a player from the receiver's point of
// view: "YOU..." messages are about the receiver, "ENEMY..." about the other
// player. A spectator receives what player 0 receives, so for a spectator
// "own" is player 0. The view keeps the two sides as Own and Enemy and knows,
// once told, which player index Own is, so that it can say where each side
// sits on the board.
#pragma once

#include "message.h"

namespace tessarin {

enum class Side { Own = 0, Enemy = 1 };

struct PieceState {
  bool present = false;
  bool launched = false;  // shot and travelling; otherwise the held piece
  int x = 0;              // board column of the 4x4 box
  int y = 0;              // board row of the 4x4 box
  int type = 0;
  int angle = 0;
};

struct PlayerState {
  char nick[kMaxNickLength + 1] = {0};
  PieceState pieces[kPieceEntries];
  int slots[kSlotCount] = {0, 0, 0, 0, 0};
  int selection = 0;
  int heldType = 0;     // type of the held piece as the slot message tells, 0 none
  int heldEntry = -1;   // entry of the held piece among `pieces`, -1 none
  int score = 0;
  int lines = 0;
  int ping = 9999;      // ms, as last reported
  bool canShoot = true;
  bool wantsNewGame = false;
};

enum class Presence {
  Connecting,  // nothing heard yet
  Denied,      // CONNECTIONDENIED
  Accepted,    // CONNECTIONACCEPTED, nothing more yet
  Alone,       // a player without opponent, or a spectator whose game lost a player
  Nobody,      // a spectator of a server without players
  Playing,     // two players present
};

enum class GameResult { Undecided, OwnWon, EnemyWon };

// Why a game ended, as far as a client can tell from what it received.
enum class EndReason {
  Unknown,         // nothing seen points to one cause
  TimeUp,          // the game clock ran out
  HomeRowReached,  // a settled cell lies in the loser's home rows
  FarEndReached,   // a piece of the winner came close to the loser's end
};

// The last decided game, kept after a new game resets scores and board, so
// that a tool can still show who won and how.
struct FinishedGame {
  bool known = false;
  int winnerIndex = 0;
  int scores[2] = {0, 0};  // by player index
  char nicks[2][kMaxNickLength + 1] = {{0}, {0}};
  EndReason reason = EndReason::Unknown;
};

constexpr int kChatLines = 6;

class GameView {
 public:
  GameView();

  // Applies one parsed message. Messages that need an answer (PING) are the
  // caller's business; the view only records state. `receivedAtMs` (a
  // monotonic clock) lets the view run the game clock on between the
  // server's time reports; without it the last report stands.
  void Apply(const ServerMessage& message, long long receivedAtMs = 0);

  // Which player index "own" is: a player learns it from "YOUARE n" (the view
  // records it itself); a spectator is always player 0's side.
  void SetOwnIndex(int index);
  int OwnIndex() const { return ownIndex_; }
  // A player is never told its own nickname (only spectators are): the
  // client that chose it records it here.
  void SetOwnNick(const char* nick) { CopyNick(Mutable(Side::Own).nick, nick); }
  bool OwnIndexKnown() const { return ownIndexKnown_; }

  const PlayerState& Player(Side side) const { return players_[static_cast<int>(side)]; }
  // Player 0 or 1, whichever side that is.
  const PlayerState& PlayerByIndex(int index) const { return Player(SideOfIndex(index)); }
  Side SideOfIndex(int index) const { return index == ownIndex_ ? Side::Own : Side::Enemy; }
  int IndexOf(Side side) const { return side == Side::Own ? ownIndex_ : 1 - ownIndex_; }

  // The board row where a side's pieces appear, and the row step of its shots.
  int LaunchRow(Side side) const { return IndexOf(side) == 0 ? 24 : 0; }
  int TravelDirection(Side side) const { return IndexOf(side) == 0 ? -1 : 1; }

  // The held piece of a side, or nullptr when it holds none.
  const PieceState* HeldPiece(Side side) const;

  // Board cell: 0 empty, 1..7 colour. Out-of-board cells read as 0.
  int Cell(int column, int row) const;
  const signed char* Board() const { return board_; }
  // The board exactly as the last BLOCKMAP carried it. A new game clears the
  // live board without a BLOCKMAP, so the two differ until the next one.
  const signed char* LastBoardMessage() const { return lastBoardMessage_; }
  int BoardMessages() const { return boardMessages_; }

  Presence GetPresence() const { return presence_; }
  const char* DenialReason() const { return denial_; }
  GameResult Result() const { return result_; }
  int FinishedGames() const { return finishedGames_; }
  const FinishedGame& LastFinishedGame() const { return lastGame_; }
  int TimeLeftFrames() const { return timeLeft_; }
  int TimeStep() const { return timeStep_; }
  bool TimeKnown() const { return timeKnown_; }

  // Chat lines, oldest first; count at most kChatLines.
  int ChatCount() const { return chatCount_; }
  const char* ChatLine(int i) const;

 private:
  PlayerState& Mutable(Side side) { return players_[static_cast<int>(side)]; }
  void StartNewGame();
  void ReclassifyPieces();
  void UpdatePiece(Side side, const int* numbers);
  void DeletePiece(Side side, int entry);
  void UpdateSlots(Side side, const int* numbers);
  void MarkShot(Side side);
  void Decide(GameResult result, long long nowMs);
  void RecordFinishedGame();
  EndReason JudgeEndReason(int winnerIndex, long long nowMs) const;
  bool HomeRowsHoldCell(int playerIndex) const;
  bool PieceNearFarEnd(int playerIndex) const;
  int ClockAt(long long nowMs) const;
  void AddChat(const char* text);
  static void CopyNick(char* target, const char* nick);

  PlayerState players_[2];
  signed char board_[kBoardCells];
  signed char lastBoardMessage_[kBoardCells] = {};
  bool boardThisGame_ = false;  // a board message came since the game began
  int boardMessages_ = 0;
  int ownIndex_ = 0;
  bool ownIndexKnown_ = false;
  Presence presence_ = Presence::Connecting;
  char denial_[kMaxMessageText + 1] = {0};
  GameResult result_ = GameResult::Undecided;
  int finishedGames_ = 0;
  FinishedGame lastGame_;
  int timeLeft_ = 0;
  long long timeReportedAtMs_ = 0;
  int timeStep_ = 1;
  bool timeKnown_ = false;
  // Chat kept as a ring of the newest lines.
  char chat_[kChatLines][kMaxMessageText + 1];
  int chatCount_ = 0;
  int chatNext_ = 0;
};

}  // namespace tessarin
