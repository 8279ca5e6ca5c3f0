// The course of a game: its start, the game clock with the no-shot boost and
// the tie extension, the winner tests, and new-game requests, all driven by
// running frames directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "seatedgame.h"

using Texts = std::vector<std::string>;

namespace {

// Reports that would otherwise come every few hundred frames are pushed out of
// the way; refills too, so that nothing but the course of the game is sent.
const std::string kQuietConfig = std::string(kQuietSettings) + "followers=1\nnewblocktime=6000\n";

std::string Slots(const char* keyword, const splayer& player, int heldType) {
  std::string text = keyword;
  for (int k = 0; k < kSlots; ++k) text += " " + std::to_string(player.slot[k]);
  return text + " " + std::to_string(player.GetSelection()) + " " + std::to_string(heldType);
}

}  // namespace

class Course : public serverfixture {
 protected:
  udpclient alice, bob, carol;

  void Begin(const std::string& config = kQuietConfig) {
    StartServer(config);
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    SeatFollower(0, carol, "carol");
  }

  void Expect(const Texts& toAlice, const Texts& toBob, const Texts& toCarol) {
    EXPECT_EQ(toAlice, alice.Texts()) << "player 0";
    EXPECT_EQ(toBob, bob.Texts()) << "player 1";
    EXPECT_EQ(toCarol, carol.Texts()) << "follower";
  }

  // Nothing for an undecided game; else "YOUWON"/"YOULOST" as each side sees
  // it, the follower from player 0's side.
  void ExpectResult(int winner) {
    if (winner == -1) return Expect({}, {}, {});
    const char* zero = winner == 0 ? "YOUWON" : "YOULOST";
    const char* one = winner == 1 ? "YOUWON" : "YOULOST";
    Expect({zero}, {one}, {zero});
  }

  void Drain() {
    alice.Texts();
    bob.Texts();
    carol.Texts();
  }

  // Runs frames one at a time and fails if any of them sends something.
  void SilentFrames(int n) {
    Frames(n);
    Expect({}, {}, {});
  }
};

TEST(GameLength, MinutesAreSixThousandFramesEach) {
  EXPECT_EQ(0, server::Min2Frame(0));
  EXPECT_EQ(6000, server::Min2Frame(1));
  EXPECT_EQ(12000, server::Min2Frame(2));
  EXPECT_EQ(30000, server::Min2Frame(5));
  EXPECT_EQ(360000, server::Min2Frame(60));
  EXPECT_EQ(-6000, server::Min2Frame(static_cast<unsigned>(-1)));  // wraps like 32-bit arithmetic
}

TEST_F(Course, NewGameStartsFromAnEmptyBoardWithFreshSlotsAndHeldPieces) {
  StartServer(kQuietConfig);
  SeatPlayer(0, alice, "alice");  // player slot 1 stays free
  SeatFollower(0, carol, "carol");
  // A game in full swing.
  for (int x = 0; x < kBoardColumns; ++x) s->blocks[x % kBoardRows][x] = 3;
  Put(0, 3, 6, 2, 12, 1)->SetSpeed(40, -1);
  Put(1, 4, 2, 2, 9, 3);
  for (int p = 0; p < 2; ++p) {
    splayer& player = s->players[p];
    player.controlling = 4;
    player.movedelay = 30;
    player.newgame = 77;
    player.shootwait = 90;
    player.score = 500;
    player.lines = 4;
    player.ping = 42;
    player.SetSelection(3);
  }
  s->winner = 1;
  s->noshoot = 2500;
  s->timestep = 6000;
  s->gametime = -3;
  s->newblocktime = 1;
  s->pingtimetimer = 2;
  s->timeupdate = 3;

  s->NewGame();

  for (int y = 0; y < kBoardRows; ++y)
    for (int x = 0; x < kBoardColumns; ++x) EXPECT_EQ(0, s->blocks[y][x]) << x << "," << y;
  EXPECT_EQ(6000, s->newblocktime);
  EXPECT_EQ(30000, s->gametime);
  EXPECT_EQ(1, s->timestep);
  EXPECT_EQ(-1, s->winner);
  EXPECT_EQ(0, s->noshoot);
  EXPECT_EQ(1000000u, s->pingtimetimer);
  EXPECT_EQ(1000000u, s->timeupdate);
  for (int p = 0; p < 2; ++p) {
    const splayer& player = s->players[p];
    for (int k = 0; k < kSlots; ++k) {
      EXPECT_GE(player.slot[k], 1) << p;
      EXPECT_LE(player.slot[k], 7) << p;
    }
    const tetrablock* held = player.blocks[0];
    ASSERT_NE(nullptr, held) << p;
    EXPECT_EQ(5, held->GetX());
    EXPECT_EQ(24 * (1 - p), held->GetY());
    EXPECT_EQ(player.slot[0], held->GetType());
    EXPECT_EQ(0, held->GetAngle());
    EXPECT_FALSE(held->Launched());
    for (int j = 1; j < kPieces; ++j) EXPECT_EQ(nullptr, player.blocks[j]) << p << "/" << j;
    EXPECT_EQ(0, player.controlling);
    EXPECT_EQ(0, player.movedelay);
    EXPECT_EQ(0, player.newgame);
    EXPECT_EQ(0, player.shootwait);
    EXPECT_EQ(0, player.score);
    EXPECT_EQ(0, player.lines);
    EXPECT_EQ(0, player.GetSelection());
    EXPECT_EQ(42u, player.ping);  // the measurement belongs to the client, not the game
  }
  EXPECT_FALSE(s->players[0].free);
  EXPECT_STREQ("alice", s->players[0].GetNick());
  // Only "NEWGAME": the pieces and slots follow in the full refresh or the frame.
  Expect({"NEWGAME"}, {}, {"NEWGAME"});
}

TEST_F(Course, SlotTypesAreDrawnFromAllSevenWithEqualOdds) {
  StartServer(kQuietConfig);
  srand(20240501);
  int counts[8] = {0};
  const int games = 1400;
  for (int g = 0; g < games; ++g) {
    s->NewGame();
    for (const splayer& player : s->players)
      for (Sint8 type : player.slot) {
        ASSERT_GE(type, 1);
        ASSERT_LE(type, 7);
        ++counts[type];
      }
  }
  // 14000 draws: 2000 expected for each type; 1800..2200 is over four
  // standard deviations either way.
  for (int type = 1; type <= 7; ++type) {
    EXPECT_GT(counts[type], 1800) << type;
    EXPECT_LT(counts[type], 2200) << type;
  }
}

TEST_F(Course, ClockLosesOneFramePerFrame) {
  Begin();
  SilentFrames(3);
  EXPECT_EQ(29997, s->gametime);
  EXPECT_EQ(1, s->timestep);
  EXPECT_EQ(3, s->noshoot);
}

TEST_F(Course, ClockRunsFasterWhenNobodyShootsAndSlowsAgainAfterAShot) {
  Begin(std::string(kQuietConfig) + "noshoottime=500\nnoshootboost=6000\n");
  s->noshoot = 498;
  s->timeupdate = 0;
  Frames(1);  // noshoot 499: still the normal pace
  Expect({"TIMELEFT 29999 1"}, {"TIMELEFT 29999 1"}, {"TIMELEFT 29999 1"});
  s->timeupdate = 0;
  Frames(1);  // noshoot 500: the boost
  Expect({"TIMELEFT 23999 6000"}, {"TIMELEFT 23999 6000"}, {"TIMELEFT 23999 6000"});
  EXPECT_EQ(6000, s->timestep);
  SilentFrames(2);
  EXPECT_EQ(11999, s->gametime);

  Deliver(bob, "SHOOT");
  EXPECT_EQ(0, s->noshoot);
  Drain();
  s->timeupdate = 0;
  Frames(1);
  Expect({"TIMELEFT 11998 1"}, {"TIMELEFT 11998 1"}, {"TIMELEFT 11998 1"});
}

TEST_F(Course, TimeLeftIsReportedEveryRatePlusOneFrames) {
  Begin("gametime=5\nfollowers=1\npingtimerate=1000000\ntimeupdaterate=3\nnewblocktime=6000\n");
  // The first report comes when the timer, started at the rate, reaches 0.
  SilentFrames(3);
  Frames(1);
  Expect({"TIMELEFT 29996 1"}, {"TIMELEFT 29996 1"}, {"TIMELEFT 29996 1"});
  SilentFrames(3);
  Frames(1);
  Expect({"TIMELEFT 29992 1"}, {"TIMELEFT 29992 1"}, {"TIMELEFT 29992 1"});
}

TEST_F(Course, ClockRunningOutDecidesForTheHigherScore) {
  Begin();
  s->gametime = 1;
  s->players[0].score = 300;
  s->players[1].score = 100;
  s->timeupdate = 0;  // the rest of the frame still runs: its time report comes too
  Frames(1);
  EXPECT_EQ(0, s->winner);
  Expect({"YOUWON", "TIMELEFT 0 1"}, {"YOULOST", "TIMELEFT 0 1"}, {"YOUWON", "TIMELEFT 0 1"});

  // A decided game stands still: no clock, no reports, no moves.
  tetrablock* flying = Put(0, 2, 7, 5, 12, 0);
  flying->SetSpeed(1, -1);
  s->timeupdate = 0;
  SilentFrames(20);
  EXPECT_EQ(0, s->gametime);
  EXPECT_EQ(12, flying->GetY());
  EXPECT_EQ(0, s->winner);
}

TEST_F(Course, ClockRunningOutForPlayerOne) {
  Begin();
  s->gametime = 3;
  s->players[1].score = 100;
  SilentFrames(2);
  Frames(1);
  EXPECT_EQ(1, s->winner);
  Expect({"YOULOST"}, {"YOUWON"}, {"YOULOST"});
}

TEST_F(Course, EqualScoresWhenTheClockRunsOutAddTwoMinutes) {
  Begin();
  s->gametime = 1;
  s->players[0].score = 200;
  s->players[1].score = 200;
  s->noshoot = 1234;
  SilentFrames(1);
  EXPECT_EQ(-1, s->winner);
  EXPECT_EQ(12000, s->gametime);
  EXPECT_EQ(0, s->noshoot);
}

TEST_F(Course, GameTimeOfMinusOneMinuteIsExtendedInTheFirstFrame) {
  Begin("followers=1\npingtimerate=1000000\ntimeupdaterate=1000000\nnewblocktime=6000\n");
  EXPECT_EQ(-6000, s->gametime);
  SilentFrames(1);
  EXPECT_EQ(5999, s->gametime);
  EXPECT_EQ(-1, s->winner);
  EXPECT_EQ(0, s->noshoot);
}

TEST_F(Course, ClockDecidesForPlayerZeroButAPieceReachingRowTwentyFourHasTheLastWord) {
  Begin();
  s->gametime = 1;
  s->players[0].score = 300;
  Put(1, 1, 7, 5, 22, 0);  // filled rows 23 and 24
  Frames(1);
  EXPECT_EQ(1, s->winner);
  Expect({"YOUWON", "YOULOST"}, {"YOULOST", "YOUWON"}, {"YOUWON", "YOULOST"});
}

TEST_F(Course, SettledCellInAHomeRowLosesTheGameForThatPlayer) {
  Begin();
  struct example {
    std::vector<int> rows;  // a settled cell in column 6 of each
    int winner;
  };
  const example examples[] = {
      {{0}, 0}, {{2}, 0}, {{3}, 0}, {{4}, -1}, {{23}, -1}, {{24}, 1}, {{25}, 1}, {{27}, 1},
      {{2, 25}, 0},  // both in one frame: player 0's test comes first, and only one result
      {{4, 12, 23}, -1},
  };
  for (const example& e : examples) {
    s->NewGame();
    Drain();
    for (int row : e.rows) s->blocks[row][6] = 4;
    Frames(1);
    EXPECT_EQ(e.winner, s->winner) << "row " << e.rows[0];
    ExpectResult(e.winner);
  }
}

TEST_F(Course, PieceNearTheOpponentsEndWinsForItsOwner) {
  Begin();
  struct example {
    int player, type, angle, y;
    bool launched;
    int winner;
  };
  // Type 7 fills box rows 1 and 2; the upright bar fills box rows 0 to 3.
  const example examples[] = {
      {0, 7, 0, 4, true, -1},   // nearest row 5
      {0, 7, 0, 3, true, 0},    // nearest row 4
      {0, 7, 0, 3, false, 0},   // held pieces count too
      {0, 6, 0, 4, true, 0},
      {1, 7, 0, 21, true, -1},  // farthest row 23
      {1, 7, 0, 22, true, 1},   // farthest row 24
      {1, 6, 0, 21, false, 1},
  };
  for (const example& e : examples) {
    s->NewGame();
    Drain();
    tetrablock* piece = Put(e.player, 3, e.type, 5, e.y, e.angle);
    if (e.launched) piece->SetSpeed(1000, 2 * e.player - 1);  // no step in this frame
    Frames(1);
    EXPECT_EQ(e.winner, s->winner) << "player " << e.player << " type " << e.type << " at " << e.y;
    ExpectResult(e.winner);
  }
}

TEST_F(Course, EveryQualifyingPieceDeclaresTheWinAgain) {
  Begin();
  Put(0, 1, 7, 1, 3, 0);
  Put(0, 4, 7, 8, 3, 0);
  Frames(1);
  EXPECT_EQ(0, s->winner);
  Expect({"YOUWON", "YOUWON"}, {"YOULOST", "YOULOST"}, {"YOUWON", "YOUWON"});
}

TEST_F(Course, BothRequestsWithinFiveSecondsStartANewGame) {
  Begin();
  Deliver(alice, "NEWGAME");
  Expect({"YOUNEWGAME"}, {"ENEMYNEWGAME"}, {"YOUNEWGAME"});
  SilentFrames(300);
  Deliver(bob, "NEWGAME");
  Expect({"ENEMYNEWGAME"}, {"YOUNEWGAME"}, {"ENEMYNEWGAME"});
  s->players[0].score = 100;
  s->blocks[10][3] = 2;
  Frames(1);

  const splayer& zero = s->players[0];
  const splayer& one = s->players[1];
  ASSERT_NE(nullptr, zero.blocks[0]);
  ASSERT_NE(nullptr, one.blocks[0]);
  std::string zeroPiece = "BLOCK 0 5 24 " + std::to_string(zero.slot[0]) + " 0";
  std::string onePiece = "BLOCK 0 5 0 " + std::to_string(one.slot[0]) + " 0";
  Texts forAlice = {"NEWGAME", "YOUR" + zeroPiece, "ENEMY" + onePiece,
                    Slots("YOURSLOTS", zero, zero.slot[0]), Slots("ENEMYSLOTS", one, one.slot[0])};
  Texts forBob = {"NEWGAME", "ENEMY" + zeroPiece, "YOUR" + onePiece,
                  Slots("YOURSLOTS", one, one.slot[0]), Slots("ENEMYSLOTS", zero, zero.slot[0])};
  Expect(forAlice, forBob, forAlice);
  EXPECT_EQ(0, s->players[0].score);
  EXPECT_EQ(0, s->blocks[10][3]);
  EXPECT_EQ(0, s->players[0].newgame);
  EXPECT_EQ(0, s->players[1].newgame);
  // The frame that started the game was its first one.
  EXPECT_EQ(29999, s->gametime);
}

TEST_F(Course, LoneRequestRunsOutAfterFiveHundredFrames) {
  Begin();
  Deliver(alice, "NEWGAME");
  Drain();
  SilentFrames(499);
  EXPECT_EQ(1, s->players[0].newgame);
  Frames(1);
  Expect({"YOUNONEWGAME"}, {"ENEMYNONEWGAME"}, {"YOUNONEWGAME"});
  EXPECT_EQ(0, s->players[0].newgame);
  SilentFrames(10);
  EXPECT_EQ(29490, s->gametime);  // the game went on throughout

  Deliver(bob, "NEWGAME");
  Drain();
  SilentFrames(499);
  Frames(1);
  Expect({"ENEMYNONEWGAME"}, {"YOUNONEWGAME"}, {"ENEMYNONEWGAME"});
}

TEST_F(Course, RepeatedRequestsAddUp) {
  Begin();
  Deliver(alice, "NEWGAME");
  Deliver(alice, "NEWGAME");
  Drain();
  EXPECT_EQ(1000, s->players[0].newgame);
  SilentFrames(999);
  Frames(1);
  Expect({"YOUNONEWGAME"}, {"ENEMYNONEWGAME"}, {"YOUNONEWGAME"});
}

TEST_F(Course, RequestInItsLastFrameRunsOutBeforeTheTest) {
  Begin();
  Deliver(alice, "NEWGAME");
  Drain();
  SilentFrames(499);  // one frame left
  Deliver(bob, "NEWGAME");
  Drain();
  s->players[1].score = 50;
  Frames(1);
  Expect({"YOUNONEWGAME"}, {"ENEMYNONEWGAME"}, {"YOUNONEWGAME"});
  EXPECT_EQ(50, s->players[1].score);  // no new game
  EXPECT_EQ(499, s->players[1].newgame);
}

TEST_F(Course, DecidedGameWaitsForANewGame) {
  Begin();
  s->gametime = 1;
  s->players[1].score = 100;
  Frames(1);
  ASSERT_EQ(1, s->winner);
  Drain();
  SilentFrames(50);
  // Requests still count down while the game is decided.
  Deliver(alice, "NEWGAME");
  Drain();
  SilentFrames(100);
  EXPECT_EQ(400, s->players[0].newgame);
  Deliver(bob, "NEWGAME");
  Drain();
  Frames(1);
  EXPECT_EQ(-1, s->winner);
  EXPECT_EQ(29999, s->gametime);
  EXPECT_EQ(0, s->players[1].score);
  Texts toAlice = alice.Texts();
  ASSERT_EQ(5u, toAlice.size()) << Join(toAlice);
  EXPECT_EQ("NEWGAME", toAlice[0]);
  Drain();
}

TEST_F(Course, NewGameAgreedWhileRunningClearsTheBoardAndThePiecesInFlight) {
  Begin();
  Put(0, 2, 6, 4, 14, 1)->SetSpeed(40, -1);
  Put(1, 3, 7, 4, 8, 0)->SetSpeed(40, 1);
  s->blocks[12][0] = 1;
  s->blocks[15][13] = 7;
  s->players[0].score = 225;
  s->players[1].lines = 3;
  s->players[1].newgame = 10;
  Deliver(alice, "NEWGAME");
  Drain();
  Frames(1);
  for (int p = 0; p < 2; ++p)
    for (int j = 1; j < kPieces; ++j) EXPECT_EQ(nullptr, s->players[p].blocks[j]);
  EXPECT_EQ(0, s->blocks[12][0]);
  EXPECT_EQ(0, s->blocks[15][13]);
  EXPECT_EQ(0, s->players[0].score);
  EXPECT_EQ(0, s->players[1].lines);
  Drain();
}
