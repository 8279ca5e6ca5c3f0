#include "move_queue.h"

#include <cstring>

#include "piece_shapes.h"

namespace tessarin {
namespace {

bool InsideWalls(int type, int angle, int x) {
  int low = ShapeMinColumn(type, angle);
  int high = ShapeMaxColumn(type, angle);
  if (low < 0 || high < 0) return false;
  return x + low >= 0 && x + high < kBoardColumns;
}

// Where the server puts a turned piece: pushed off the left wall first, then
// off the right one.
int PushedInside(int type, int angle, int x) {
  int low = ShapeMinColumn(type, angle);
  int high = ShapeMaxColumn(type, angle);
  if (low < 0 || high < 0) return x;
  while (x + low < 0) ++x;
  while (x + high >= kBoardColumns) --x;
  return x;
}

bool IsHeldEntry(const GameView& view, int entry) {
  return view.HeldPiece(Side::Own) != nullptr && view.Player(Side::Own).heldEntry == entry;
}

}  // namespace

void move_queue::Press(int step) {
  if ((step != -1 && step != 1) || pressCount_ == kMaxPresses) return;
  presses_[(pressFirst_ + pressCount_) % kMaxPresses] = step;
  ++pressCount_;
}

int move_queue::PopPress() {
  int step = presses_[pressFirst_];
  pressFirst_ = (pressFirst_ + 1) % kMaxPresses;
  --pressCount_;
  return step;
}

void move_queue::Sent(const char* command, const GameView& view, long long nowMs) {
  bool holding = view.HeldPiece(Side::Own) != nullptr;
  if (std::strcmp(command, "ROTATE") == 0) {
    if (holding) Expect(Effect::Rotate, 0, nowMs);
  } else if (std::strcmp(command, "SHOOT") == 0) {
    // A shot the server takes ends the piece the presses were meant for.
    if (holding && view.Player(Side::Own).canShoot) {
      Clear();
      Expect(Effect::Shot, 0, nowMs);
    }
  } else if (std::strcmp(command, "SELECTIONLEFT") == 0 || std::strcmp(command, "SELECTIONRIGHT") == 0) {
    // Another piece: where the old one was going says nothing about it.
    Clear();
    Expect(Effect::Exchange, 0, nowMs);
  }
}

void move_queue::Expect(Effect effect, int step, long long nowMs) {
  if (unansweredCount_ == kMaxUnanswered) {
    // More commands in flight than anyone sends: stop guessing.
    ForgetUnanswered();
  }
  if (unansweredCount_ == 0) oldestSentAt_ = nowMs;
  unanswered_[(unansweredFirst_ + unansweredCount_) % kMaxUnanswered] = {effect, step};
  ++unansweredCount_;
}

bool move_queue::Awaiting(Effect effect) const {
  for (int i = 0; i < unansweredCount_; ++i)
    if (unanswered_[(unansweredFirst_ + i) % kMaxUnanswered].effect == effect) return true;
  return false;
}

// The server answers in the order it was asked; an answer that does not fit
// the oldest command means something was lost, and the view is believed again.
void move_queue::Answered(Effect effect) {
  if (unansweredCount_ == 0) return;
  if (unanswered_[unansweredFirst_].effect != effect) {
    ForgetUnanswered();
    return;
  }
  unansweredFirst_ = (unansweredFirst_ + 1) % kMaxUnanswered;
  --unansweredCount_;
}

void move_queue::OnMessage(const ServerMessage& message, const GameView& view) {
  switch (message.kind) {
    case MessageKind::YourBlock:
      // Every move, turn or exchange the server takes sends the held piece
      // once; pieces in flight are reported too, but never as the held one.
      if (!IsHeldEntry(view, message.numbers[0]) || unansweredCount_ == 0) break;
      if (unanswered_[unansweredFirst_].effect == Effect::Shot) {
        ForgetUnanswered();
      } else {
        unansweredFirst_ = (unansweredFirst_ + 1) % kMaxUnanswered;
        --unansweredCount_;
      }
      break;
    case MessageKind::YourBlockDeleted:
      // An exchange removes the held piece before it makes the new one;
      // otherwise an opposing piece has struck it.
      if (view.HeldPiece(Side::Own) == nullptr && !Awaiting(Effect::Exchange)) {
        Clear();
        ForgetUnanswered();
      }
      break;
    case MessageKind::YouNoShoot:
      Answered(Effect::Shot);
      break;
    case MessageKind::NewGame:
      // The server starts every player's allowance afresh.
      Clear();
      ForgetUnanswered();
      restAt_ = 0;
      break;
    case MessageKind::YouWon:
    case MessageKind::YouLost:
      Clear();
      ForgetUnanswered();
      break;
    default:
      break;
  }
}

int move_queue::AllowanceUsed(long long nowMs) const {
  long long left = restAt_ + kSafetyMs - nowMs;
  if (restAt_ == 0 || left <= 0) return 0;
  return static_cast<int>((left + kFrameMs - 1) / kFrameMs);
}

void move_queue::Charge(long long nowMs) {
  long long start = restAt_ > nowMs ? restAt_ : nowMs;
  restAt_ = start + kMoveCharge * kFrameMs;
}

move_queue::PieceGuess move_queue::Foresee(const PieceState& held) const {
  PieceGuess guess = {held.type, held.angle, held.x};
  for (int i = 0; i < unansweredCount_; ++i) {
    const Unanswered& command = unanswered_[(unansweredFirst_ + i) % kMaxUnanswered];
    if (command.effect == Effect::Move) {
      if (InsideWalls(guess.type, guess.angle, guess.x + command.step)) guess.x += command.step;
    } else if (command.effect == Effect::Rotate) {
      guess.angle = (guess.angle + 1) % kPieceAngles;
      guess.x = PushedInside(guess.type, guess.angle, guess.x);
    }
  }
  return guess;
}

const char* move_queue::Next(const GameView& view, long long nowMs) {
  if (unansweredCount_ > 0 && nowMs - oldestSentAt_ >= kAnswerWaitMs) ForgetUnanswered();
  if (view.GetPresence() != Presence::Playing || view.Result() != GameResult::Undecided) {
    Clear();
    return nullptr;
  }
  // The new piece of an exchange is not known yet: keep the presses for it.
  if (Awaiting(Effect::Exchange)) return nullptr;
  const PieceState* held = view.HeldPiece(Side::Own);
  if (held == nullptr || Awaiting(Effect::Shot)) {
    // The server ignores moves while nothing is held.
    Clear();
    return nullptr;
  }
  while (pressCount_ > 0) {
    if (AllowanceUsed(nowMs) > kMoveLimit) return nullptr;
    PieceGuess piece = Foresee(*held);
    int step = PopPress();
    // The server would refuse this one and charge for it all the same.
    if (!InsideWalls(piece.type, piece.angle, piece.x + step)) continue;
    Charge(nowMs);
    Expect(Effect::Move, step, nowMs);
    return step < 0 ? "LEFT" : "RIGHT";
  }
  return nullptr;
}

}  // namespace tessarin
