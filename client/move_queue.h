// Sideways presses of a player, paced as the server takes them.
//
// The server keeps a move allowance per player: each LEFT or RIGHT it handles
// adds 13 to a counter that every 10 ms frame lowers by 1, and a move that
// finds the counter above 49 is dropped without a word. A player at rest thus
// gets four moves at once, then one per 13 frames (130 ms). A move that the
// side wall stops is charged all the same. Ten quick presses sent as they come
// would move the piece four columns; queued here, they move it ten.
//
// The queue holds the presses and hands them out one at a time when the
// allowance has room, and throws away a press that the wall would refuse
// (the held piece's shape, angle and column come from the game view, moved on
// by the commands still on their way). It forgets its presses when the piece
// they were meant for goes: shot, exchanged for another slot's piece, struck
// by an opposing piece, or at the end of the game. A rotation keeps them: the
// piece stays the same and the presses still say where it should go.
//
// Use: after every message the view applies, call OnMessage; for every key,
// Press (LEFT/RIGHT) or Sent (any other command the client sends itself);
// and send whatever Next returns, calling it again until it returns nullptr.
#pragma once

#include "game_view.h"
#include "message.h"

namespace tessarin {

class move_queue {
 public:
  static constexpr int kMoveCharge = 13;    // allowance taken by one move
  static constexpr int kMoveLimit = 49;     // the server refuses above this
  static constexpr int kFrameMs = 10;
  // Presses beyond a board's width of them are dropped: nobody means more.
  static constexpr int kMaxPresses = 16;
  // Commands whose answer has not come after this long are taken as lost,
  // and the view is believed again.
  static constexpr long long kAnswerWaitMs = 1000;
  // The server's frames may run late, and datagrams sent apart may arrive
  // closer together: the allowance is counted as if it recovered this much
  // later than the clock says.
  static constexpr long long kSafetyMs = 2 * kFrameMs;

  // Queues a LEFT (`step` -1) or RIGHT (+1) press.
  void Press(int step);

  // Tells the queue about a command the client sends itself (ROTATE, SHOOT,
  // SELECTIONLEFT, SELECTIONRIGHT), just when it is sent. `view` is the view
  // as it is before the command's answer.
  void Sent(const char* command, const GameView& view, long long nowMs);

  // To be called after `view` has applied `message`.
  void OnMessage(const ServerMessage& message, const GameView& view);

  // "LEFT", "RIGHT" or nullptr: the press to send now.
  const char* Next(const GameView& view, long long nowMs);

  // Drops every waiting press.
  void Clear() { pressCount_ = 0; }

  int Pending() const { return pressCount_; }
  // The server's move counter as the queue reckons it, `kSafetyMs` late.
  int AllowanceUsed(long long nowMs) const;

 private:
  // What a command still on its way will do to the held piece.
  enum class Effect { Move, Rotate, Exchange, Shot };
  struct Unanswered {
    Effect effect;
    int step;  // Move only
  };
  static constexpr int kMaxUnanswered = 32;

  struct PieceGuess {
    int type;
    int angle;
    int x;
  };

  int PopPress();
  void Expect(Effect effect, int step, long long nowMs);
  void Answered(Effect effect);
  void ForgetUnanswered() { unansweredCount_ = 0; }
  bool Awaiting(Effect effect) const;
  PieceGuess Foresee(const PieceState& held) const;
  void Charge(long long nowMs);

  int presses_[kMaxPresses] = {};
  int pressFirst_ = 0;
  int pressCount_ = 0;

  Unanswered unanswered_[kMaxUnanswered] = {};
  int unansweredFirst_ = 0;
  int unansweredCount_ = 0;
  long long oldestSentAt_ = 0;  // when the oldest unanswered command left

  // The time at which the server's counter will be back at 0 if no other move
  // is sent; the counter now is what remains of it in frames.
  long long restAt_ = 0;
};

}  // namespace tessarin
