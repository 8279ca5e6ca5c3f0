// The move queue against a stand-in for the server's rules: every sideways
// move it hands out must be one the server takes (allowance at most 49 and
// inside the walls), and the presses must end where they were meant to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "move_queue.h"
#include "piece_shapes.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

bool Fits(int type, int angle, int x) {
  int low = ShapeMinColumn(type, angle);
  int high = ShapeMaxColumn(type, angle);
  return x + low >= 0 && x + high < kBoardColumns;
}

// The server's side of player 0's commands, with the rules the queue must
// respect. Its answers wait in an outbox until delivered, as datagrams on
// their way would.
class RuleKeeper {
 public:
  RuleKeeper(int type, int angle, int x) : type_(type), angle_(angle), x_(x) {}

  void RunFramesUntil(long long nowMs) {
    while (frameAt_ + 10 <= nowMs) {
      frameAt_ += 10;
      if (moveDelay_ > 0) --moveDelay_;
    }
  }

  // Returns a complaint when the server would not take the command.
  std::string Handle(const std::string& command) {
    if (command == "LEFT" || command == "RIGHT") {
      if (!holding_) return command + " while nothing is held";
      if (moveDelay_ > 49) return command + " refused: allowance at " + std::to_string(moveDelay_);
      moveDelay_ += 13;
      int x = x_ + (command == "LEFT" ? -1 : 1);
      if (!Fits(type_, angle_, x)) return command + " refused by the wall at column " + std::to_string(x_);
      x_ = x;
      AnswerHeld();
    } else if (command == "ROTATE") {
      if (!holding_) return "";
      angle_ = (angle_ + 1) % 4;
      while (!Fits(type_, angle_, x_) && x_ + ShapeMinColumn(type_, angle_) < 0) ++x_;
      while (!Fits(type_, angle_, x_)) --x_;
      AnswerHeld();
    } else if (command == "SHOOT") {
      if (!holding_) return "";
      holding_ = false;
      outbox_.push_back("YOURSLOTS 0 6 6 6 6 0 0");
      outbox_.push_back("YOUNOSHOOT");
    } else if (command == "SELECTIONRIGHT") {
      if (holding_) outbox_.push_back("YOURBLOCKDELETED 0");
      type_ = 6;
      while (!Fits(type_, angle_, x_) && x_ + ShapeMinColumn(type_, angle_) < 0) ++x_;
      while (!Fits(type_, angle_, x_)) --x_;
      holding_ = true;
      AnswerHeld();
      outbox_.push_back("YOURSLOTS 7 6 6 6 6 1 6");
    }
    return "";
  }

  void NewGame() {
    moveDelay_ = 0;
    outbox_.push_back("NEWGAME");
    outbox_.push_back("YOURBLOCK 0 5 24 7 0");
    x_ = 5;
    type_ = 7;
    angle_ = 0;
    holding_ = true;
  }

  std::vector<std::string> TakeOutbox() {
    std::vector<std::string> out;
    out.swap(outbox_);
    return out;
  }

  int x() const { return x_; }

 private:
  void AnswerHeld() {
    outbox_.push_back("YOURBLOCK 0 " + std::to_string(x_) + " 24 " + std::to_string(type_) + " " +
                      std::to_string(angle_));
  }

  int type_;
  int angle_;
  int x_;
  bool holding_ = true;
  int moveDelay_ = 0;
  long long frameAt_ = 0;
  std::vector<std::string> outbox_;
};

// One step of a case: at `atMs`, do `what` with `arg`.
//   press  "LLLRR": the player presses LEFT/RIGHT keys
//   send   "ROTATE": the player's own command goes out (and the queue is told)
//   hear   "YOURBLOCKDELETED 0": a message the server sends of itself
//   newgame: the server starts a new game
//   hold / flow: answers stay on their way from now on / flow again
// After every step the queue is asked for moves until it has none for now,
// and the server's answers arrive unless held.
struct Step {
  long long atMs;
  const char* what;
  const char* arg;
};

struct Case {
  const char* name;
  int type, angle, x;  // the held piece at the start, on row 24
  std::vector<Step> steps;
  const char* sent;    // the moves handed out, as "time:L" / "time:R"
  int finalX;
  int pendingAtEnd;
};

class Player {
 public:
  explicit Player(const Case& c) : server_(c.type, c.angle, c.x) {
    Hear("CONNECTIONACCEPTED");
    Hear("YOUARETWO");
    Hear("YOUARE 0");
    Hear("YOURSLOTS " + std::to_string(c.type) + " 6 6 6 6 0 " + std::to_string(c.type));
    Hear("YOURBLOCK 0 " + std::to_string(c.x) + " 24 " + std::to_string(c.type) + " " + std::to_string(c.angle));
  }

  void Run(const Step& step) {
    server_.RunFramesUntil(step.atMs);
    std::string what = step.what;
    if (what == "press") {
      for (const char* key = step.arg; *key; ++key) queue_.Press(*key == 'L' ? -1 : 1);
    } else if (what == "send") {
      queue_.Sent(step.arg, view_, step.atMs);
      Expect(server_.Handle(step.arg));
    } else if (what == "hear") {
      Hear(step.arg);
    } else if (what == "newgame") {
      server_.NewGame();
    } else if (what == "hold") {
      holding_ = true;
    } else if (what == "flow") {
      holding_ = false;
    }
    Deliver();
    while (const char* command = queue_.Next(view_, step.atMs)) {
      sent_ += std::to_string(step.atMs) + ":" + command[0] + " ";
      Expect(server_.Handle(command));
      Deliver();
    }
  }

  std::string sent_;
  GameView view_;
  move_queue queue_;
  RuleKeeper server_;

 private:
  void Expect(const std::string& complaint) { EXPECT_EQ(complaint, "") << "after " << sent_; }

  void Deliver() {
    if (holding_) return;
    for (const std::string& text : server_.TakeOutbox()) Hear(text);
  }

  void Hear(const std::string& text) {
    ServerMessage message;
    std::string datagram = text + std::string(1, '\0');
    ASSERT_EQ(ParseServerMessage(datagram.data(), datagram.size(), message), ParseStatus::Ok) << text;
    view_.Apply(message);
    queue_.OnMessage(message, view_);
  }

  bool holding_ = false;
};

// Type 7 is the square (box columns 1..2: x from -1 to 11); type 6 the bar,
// standing in box column 1 at angles 0 and 2, lying in box columns 0..3 at
// angles 1 and 3.
const Case kCases[] = {
    {"NinePressesFromRestAllArriveAtTheServersPace", 7, 0, 5,
     {{0, "press", "LLLRRRRRR"}, {49, "", ""}, {50, "", ""}, {179, "", ""}, {180, "", ""}, {310, "", ""},
      {440, "", ""}, {570, "", ""}},
     "0:L 0:L 0:L 0:R 50:R 180:R 310:R 440:R 570:R ", 8, 0},
    {"PressesTheWallWouldRefuseAreDropped", 7, 0, 8,
     {{0, "press", "RRRRRL"}, {50, "", ""}, {180, "", ""}, {310, "", ""}},
     "0:R 0:R 0:R 0:L ", 10, 0},
    {"PressesAtTheLeftWallGoNowhere", 6, 1, 0, {{0, "press", "LLL"}, {500, "", ""}}, "", 0, 0},
    {"ARotationOnItsWayDecidesTheWall", 6, 0, 11,
     {{0, "hold", ""}, {0, "send", "ROTATE"}, {0, "press", "R"}, {10, "flow", ""}, {20, "press", "L"}},
     "20:L ", 9, 0},
    {"AShotDropsTheQueue", 7, 0, 5,
     {{0, "press", "RRRRRRR"}, {10, "send", "SHOOT"}, {60, "", ""}, {1000, "", ""}},
     "0:R 0:R 0:R 0:R ", 9, 0},
    {"AnExchangeDropsTheQueueAndWaitsForTheNewPiece", 7, 0, 5,
     {{0, "press", "RRRRRR"}, {10, "hold", ""}, {10, "send", "SELECTIONRIGHT"}, {10, "press", "L"},
      {60, "", ""}, {70, "flow", ""}},
     "0:R 0:R 0:R 0:R 70:L ", 8, 0},
    {"AStruckPieceDropsTheQueue", 7, 0, 5,
     {{0, "press", "LLLLLL"}, {20, "hear", "YOURBLOCKDELETED 0"}, {60, "", ""}, {1000, "", ""}},
     "0:L 0:L 0:L 0:L ", 1, 0},
    {"ANewGameStartsTheAllowanceAfresh", 7, 0, 5,
     {{0, "press", "LLLL"}, {10, "newgame", ""}, {10, "press", "RRRR"}},
     "0:L 0:L 0:L 0:L 10:R 10:R 10:R 10:R ", 9, 0},
    {"TheResultEndsThePresses", 7, 0, 5,
     {{0, "press", "RRRRRR"}, {20, "hear", "YOULOST"}, {200, "", ""}},
     "0:R 0:R 0:R 0:R ", 9, 0},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MoveQueueCases : public ::testing::TestWithParam<Case> {};

TEST_P(MoveQueueCases, SendsOnlyWhatTheServerTakes) {
  const Case& c = GetParam();
  Player player(c);
  for (const Step& step : c.steps) player.Run(step);
  EXPECT_EQ(player.sent_, c.sent);
  EXPECT_EQ(player.server_.x(), c.finalX);
  EXPECT_EQ(player.queue_.Pending(), c.pendingAtEnd);
}

INSTANTIATE_TEST_SUITE_P(MoveQueue, MoveQueueCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MoveQueue, CountsTheAllowanceAsTheServerDoes) {
  move_queue queue;
  GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "YOUARE 0");
  Feed(view, "YOURBLOCK 0 5 24 7 0");
  EXPECT_EQ(queue.AllowanceUsed(1000), 0);
  queue.Press(1);
  ASSERT_STREQ(queue.Next(view, 1000), "RIGHT");
  // 13 frames of charge, counted two frames late.
  EXPECT_EQ(queue.AllowanceUsed(1000), 15);
  EXPECT_EQ(queue.AllowanceUsed(1100), 5);
  EXPECT_EQ(queue.AllowanceUsed(1150), 0);
  queue.Press(0);  // not a direction
  queue.Press(2);
  EXPECT_EQ(queue.Pending(), 0);
  for (int i = 0; i < move_queue::kMaxPresses + 5; ++i) queue.Press(-1);
  EXPECT_EQ(queue.Pending(), move_queue::kMaxPresses);
}

TEST(MoveQueue, AMoveNeverAnsweredIsForgottenAfterASecond) {
  move_queue queue;
  GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "YOUARE 0");
  Feed(view, "YOURBLOCK 0 9 24 6 1");  // a lying bar, one column from the right wall
  queue.Press(1);
  ASSERT_STREQ(queue.Next(view, 0), "RIGHT");
  // No answer: the queue takes the bar to be at the wall already.
  queue.Press(1);
  EXPECT_EQ(queue.Next(view, 500), nullptr);
  EXPECT_EQ(queue.Pending(), 0);
  // A second on, the move is taken as lost and the view believed again.
  queue.Press(1);
  EXPECT_STREQ(queue.Next(view, 1000), "RIGHT");
}

}  // namespace
