// The bot's choices, and that it never sends what the server would ignore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot_brain.h"
#include "piece_shapes.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

std::string BoardWith(const char* rowsFromTop[], int count, int firstRow) {
  std::string cells(kBoardCells, '0');
  for (int i = 0; i < count; ++i)
    for (int x = 0; x < kBoardColumns; ++x) cells[(firstRow + i) * kBoardColumns + x] = rowsFromTop[i][x];
  return "BLOCKMAP " + cells;
}

void StartAsPlayer0(GameView& view, const char* ownPiece) {
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "YOUARE 0");
  Feed(view, ownPiece);
  Feed(view, "ENEMYBLOCK 0 5 0 1 0");
  Feed(view, "YOURSLOTS 7 7 7 7 7 0 7");
  Feed(view, "ENEMYSLOTS 1 1 1 1 1 0 1");
}

unsigned CoveredColumns(int type, int angle, int column) {
  unsigned columns = 0;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (ShapeCellFilled(type, angle, c, r)) columns |= 1u << (column + c);
  return columns;
}

TEST(BotPlacement, NeverShootsWhereThePieceWouldSettleAtHome) {
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 5 24 7 0");
  // Row 23 is filled except columns 11..13: anywhere else the piece would
  // settle where it stands, in our own home rows.
  const char* rows[] = {"55555555555000"};
  Feed(view, BoardWith(rows, 1, 23));
  Placement plan = ChoosePlacement(view, 7);
  ASSERT_TRUE(plan.valid);
  EXPECT_EQ(CoveredColumns(7, plan.angle, plan.column) & 0x7FFu, 0u) << "column " << plan.column;
  TravelOutcome outcome = SimulateTravel(view, Side::Own, 7, plan.angle, plan.column);
  EXPECT_TRUE(outcome.reachesEnemyEnd);
}

TEST(BotPlacement, InterceptsAnEnemyPieceWithAFreePath) {
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 5 24 7 0");
  Feed(view, EmptyBoardMessage());
  // An enemy bar standing in column 12, already on its way down.
  Feed(view, "ENEMYBLOCK 1 11 9 6 0");
  ASSERT_TRUE(view.Player(Side::Enemy).pieces[1].launched);
  Placement plan = ChoosePlacement(view, 7);
  ASSERT_TRUE(plan.valid);
  EXPECT_NE(CoveredColumns(7, plan.angle, plan.column) & (1u << 12), 0u) << "column " << plan.column;
}

TEST(BotPlacement, WallsBoundTheColumns) {
  EXPECT_TRUE(FitsBetweenWalls(6, 0, -1));  // a standing bar fills box column 1 only
  EXPECT_FALSE(FitsBetweenWalls(6, 0, -2));
  EXPECT_TRUE(FitsBetweenWalls(6, 1, 10));  // a lying bar fills box columns 0..3
  EXPECT_FALSE(FitsBetweenWalls(6, 1, 11));
}

// Plays the server's side of the commands the bot sends, with the real move
// allowance: +13 per sideways move, -1 per 10 ms frame, refused above 49.
class PretendServer {
 public:
  PretendServer(GameView& view, BotBrain& brain) : view_(view), brain_(brain) {}

  void Advance(long long nowMs) {
    while (frameAt_ + 10 <= nowMs) {
      frameAt_ += 10;
      if (moveDelay_ > 0) --moveDelay_;
      if (canShootAt_ >= 0 && frameAt_ >= canShootAt_) {
        canShootAt_ = -1;
        Answer("YOUCANSHOOT");
      }
    }
  }

  void Handle(const std::string& command) {
    if (firstCommandAt_ < 0) firstCommandAt_ = frameAt_;
    const PieceState* held = view_.HeldPiece(Side::Own);
    if (command == "LEFT" || command == "RIGHT") {
      ASSERT_NE(held, nullptr) << "moved while holding nothing";
      ASSERT_LE(moveDelay_, 49) << "the server would refuse this move";
      moveDelay_ += 13;
      int x = held->x + (command == "LEFT" ? -1 : 1);
      ASSERT_TRUE(FitsBetweenWalls(held->type, held->angle, x)) << "moved into a wall";
      FeedHeld(x, held->angle);
      ++moves_;
    } else if (command == "ROTATE") {
      ASSERT_NE(held, nullptr) << "turned while holding nothing";
      FeedHeld(held->x, (held->angle + 1) % 4);
    } else if (command == "SHOOT") {
      ASSERT_NE(held, nullptr) << "shot while holding nothing";
      ASSERT_TRUE(view_.Player(Side::Own).canShoot) << "shot before YOUCANSHOOT";
      shotColumn_ = held->x;
      shotAngle_ = held->angle;
      Answer("PLAYSOUND 0\n");
      Answer("YOURSLOTS 0 7 7 7 7 0 0");
      Answer("ENEMYSLOTS 1 1 1 1 1 0 1");
      Answer("YOUNOSHOOT");
      shotTimes_.push_back(frameAt_);
      canShootAt_ = frameAt_ + kShootWaitMs;
      ++shots_;
    } else if (command == "SELECTIONRIGHT") {
      ASSERT_EQ(held, nullptr) << "all slots hold the same type: no reason to exchange";
      heldEntry_ = (heldEntry_ + 1) % kPieceEntries;
      FeedHeld(5, 1);  // the new held piece, at the launch position
      Answer("YOURSLOTS 7 7 7 7 7 1 7");
      Answer("ENEMYSLOTS 1 1 1 1 1 0 1");
    } else {
      FAIL() << "unexpected command " << command;
    }
  }

  static constexpr long long kShootWaitMs = 800;
  int moves_ = 0;
  int shots_ = 0;
  long long firstCommandAt_ = -1;
  std::vector<long long> shotTimes_;
  int shotColumn_ = 99;
  int shotAngle_ = 0;

 private:
  // The server's answer reaches the view and the brain, as in the bot.
  void Answer(const std::string& text) {
    Feed(view_, text);
    ServerMessage message;
    std::string datagram = text + std::string(1, '\0');
    ASSERT_EQ(ParseServerMessage(datagram.data(), datagram.size(), message), ParseStatus::Ok);
    brain_.OnMessage(message, view_);
  }

  void FeedHeld(int x, int angle) { Answer("YOURBLOCK " + std::to_string(heldEntry_) + " " + std::to_string(x) + " 24 7 " + std::to_string(angle)); }

  GameView& view_;
  BotBrain& brain_;
  int heldEntry_ = 0;
  long long canShootAt_ = -1;
  int moveDelay_ = 0;
  long long frameAt_ = 0;
};

TEST(BotCommands, StepsToTheTargetWithinTheMoveAllowanceThenShootsOnce) {
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 9 24 7 1");
  Feed(view, EmptyBoardMessage());
  Feed(view, "ENEMYBLOCK 1 -1 12 7 0");  // a threat in columns 0 and 1
  BotBrain brain;
  PretendServer server(view, brain);
  // One simulated second at 1 ms steps; every command is answered at once.
  for (long long now = 0; now < 1000 && !HasFailure(); ++now) {
    server.Advance(now);
    const char* command = brain.NextCommand(view, now);
    if (command) server.Handle(command);
  }
  EXPECT_EQ(server.shots_, 1);  // the second piece waits for YOUCANSHOOT
  EXPECT_NE(CoveredColumns(7, server.shotAngle_, server.shotColumn_) & 0x3u, 0u);
  EXPECT_GE(server.moves_, 8);  // from column 9 to column 0 or -1
}

TEST(BotCommands, HoldingNothingItSelectsAndWithEmptySlotsItWaits) {
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 5 24 7 0");
  Feed(view, "YOURBLOCKDELETED 0");  // struck by the enemy
  BotBrain brain;
  const char* command = brain.NextCommand(view, 0);
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(command, "SELECTIONRIGHT");

  GameView empty;
  StartAsPlayer0(empty, "YOURBLOCK 0 5 24 7 0");
  Feed(empty, "YOURBLOCKDELETED 0");
  Feed(empty, "YOURSLOTS 0 0 0 0 0 0 0");
  BotBrain idle;
  for (long long now = 0; now < 2000; now += 10) EXPECT_EQ(idle.NextCommand(empty, now), nullptr);
}

TEST(BotCommands, SilentWhileTheGameIsDecided) {
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 5 24 7 0");
  Feed(view, "YOULOST");
  BotBrain brain;
  for (long long now = 0; now < 2000; now += 10) EXPECT_EQ(brain.NextCommand(view, now), nullptr);
}

// Each level's first key after a new piece and the gaps between its shots,
// against a server that lets a player shoot every 800 ms. Level 5 is as
// quick as the server allows; the levels below take a person's time.
struct LevelPace {
  int level;
  long long firstKeyFromMs, firstKeyToMs;
  long long shotGapFromMs, shotGapToMs;
};

// GoogleTest would otherwise print the struct's bytes, padding included,
// which memcheck rightly reports as a read of uninitialised memory.
void PrintTo(const LevelPace& pace, std::ostream* out) { *out << "level " << pace.level; }

class BotLevelPace : public ::testing::TestWithParam<LevelPace> {};

TEST_P(BotLevelPace, ReactsAndShootsAtItsPace) {
  const LevelPace& pace = GetParam();
  GameView view;
  StartAsPlayer0(view, "YOURBLOCK 0 5 24 7 0");
  Feed(view, EmptyBoardMessage());
  BotBrain brain(17, pace.level);
  PretendServer server(view, brain);
  for (long long now = 0; now < 12000 && !HasFailure(); ++now) {
    server.Advance(now);
    const char* command = brain.NextCommand(view, now);
    if (command) server.Handle(command);
  }
  EXPECT_GE(server.firstCommandAt_, pace.firstKeyFromMs);
  EXPECT_LE(server.firstCommandAt_, pace.firstKeyToMs);
  ASSERT_GE(server.shotTimes_.size(), 3u);
  for (std::size_t i = 1; i < server.shotTimes_.size(); ++i) {
    long long gap = server.shotTimes_[i] - server.shotTimes_[i - 1];
    EXPECT_GE(gap, pace.shotGapFromMs) << "shot " << i;
    EXPECT_LE(gap, pace.shotGapToMs) << "shot " << i;
  }
}

// The first key comes a frame late at most (the pretend server counts
// frames); a shot waits for the next piece's reaction time and keys too.
INSTANTIATE_TEST_SUITE_P(BotLevels, BotLevelPace,
                         ::testing::Values(LevelPace{1, 600, 910, 2000, 4500}, LevelPace{3, 300, 410, 1000, 2500},
                                           LevelPace{5, 0, 0, 800, 850}),
                         [](const ::testing::TestParamInfo<LevelPace>& info) {
                           return "Level" + std::to_string(info.param.level);
                         });

}  // namespace
