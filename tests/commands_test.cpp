// The six play commands: selection, sideways moves, rotation and the shot, as
// each client sees them, for either player, with followers served or not.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected.h"
#include "seatedgame.h"

namespace {

// Quiet timers: no refill, no time or ping report during a test.
const std::string kQuietConfig = std::string(kQuietSettings) + "newblocktime=6000\n";

struct Setting {
  int player;
  bool followers;
};

std::string Describe(const Setting& setting) {
  return std::string("Player") + std::to_string(setting.player) +
         (setting.followers ? "WithFollowers" : "WithoutFollowers");
}

std::string SettingName(const ::testing::TestParamInfo<Setting>& info) { return Describe(info.param); }

// Named, not dumped byte by byte (padding included) by the test framework.
void PrintTo(const Setting& setting, std::ostream* os) { *os << Describe(setting); }

}  // namespace

class Commands : public seatedgame, public ::testing::WithParamInterface<Setting> {
 protected:
  udpclient stranger;
  int p = 0;  // the player who sends the commands
  int q = 1;  // the other one
  bool served = true;

  void SetUp() override {
    p = GetParam().player;
    q = 1 - p;
    served = GetParam().followers;
    StartSeated(kQuietConfig + (served ? "followers=1\n" : "followers=0\n"));
    // The other player holds a plain piece and full slots throughout.
    SetSlots(q, {1, 1, 1, 1, 1}, 0);
    Hold(q, 0, 1, 5, LaunchRow(q), 0);
  }

  // Makes the player hold a piece of `type` in `entry`, and nothing else.
  tetrablock* Hold(int player, int entry, int type, int x, int y, int angle) {
    ClearPieces(player);
    tetrablock* piece = new tetrablock(x, y, type, &s->blocks[0][0]);
    piece->SetAngle(angle);
    s->players[player].blocks[entry] = piece;
    s->players[player].controlling = entry;
    return piece;
  }

  // A launched piece far from everything, that will not move for a long time.
  void InFlight(int player, int entry) {
    tetrablock* piece = new tetrablock(5, 12, 7, &s->blocks[0][0]);
    piece->SetSpeed(10000, 2 * player - 1);
    s->players[player].blocks[entry] = piece;
  }

  static std::string Block(const char* keyword, int entry, int x, int y, int type, int angle) {
    std::ostringstream text;
    text << keyword << ' ' << entry << ' ' << x << ' ' << y << ' ' << type << ' ' << angle;
    return text.str();
  }

  // Every client got exactly what was expected; followers only when served.
  void ExpectReceived(const Expected& e) {
    EXPECT_EQ(e.got[0], clients[0].Texts()) << "player 0";
    EXPECT_EQ(e.got[1], clients[1].Texts()) << "player 1";
    EXPECT_EQ(served ? e.watcher : Texts{}, watcher.Texts()) << "follower";
    EXPECT_EQ(Texts{}, stranger.Texts()) << "stranger";
  }

  void ExpectNothingSent() { ExpectReceived(Expected{}); }

  // The other player's slot view, which no command here changes.
  std::string OtherSlots() const { return "1 1 1 1 1 0 1"; }
};

INSTANTIATE_TEST_SUITE_P(BothPlayers, Commands,
                         ::testing::Values(Setting{0, true}, Setting{0, false}, Setting{1, true},
                                           Setting{1, false}),
                         SettingName);

// --- Selection -------------------------------------------------------------

TEST_P(Commands, SelectionReplacesHeldPieceInItsEntry) {
  // Held: type 2 in entry 3, moved to column 7 and turned to angle 3.
  SetSlots(p, {2, 0, 5, 0, 0}, 0);
  Hold(p, 3, 2, 7, LaunchRow(p), 3);
  Deliver(clients[p], "SELECTIONRIGHT");

  const tetrablock* held = s->players[p].blocks[3];
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(3, s->players[p].controlling);
  EXPECT_EQ(2, s->players[p].GetSelection());
  EXPECT_EQ(5, held->GetType());
  EXPECT_EQ(7, held->GetX());
  EXPECT_EQ(LaunchRow(p), held->GetY());
  EXPECT_EQ(3, held->GetAngle());
  EXPECT_FALSE(held->Launched());

  Expected e;
  e.Pair(p, "YOURBLOCKDELETED 3", "ENEMYBLOCKDELETED 3");
  e.Pair(p, Block("YOURBLOCK", 3, 7, LaunchRow(p), 5, 3), Block("ENEMYBLOCK", 3, 7, LaunchRow(p), 5, 3));
  e.Slots(p, "2 0 5 0 0 2 5", OtherSlots());
  e.Slots(q, OtherSlots(), "2 0 5 0 0 2 5");
  e.Watchers("PLAYSOUND 0");
  ExpectReceived(e);
}

TEST_P(Commands, SelectionLeftWrapsAndWritesHeldTypeBack) {
  // The held piece's type goes back into the selected slot before the search;
  // slot 1 starts at 0 here so that the write-back shows.
  SetSlots(p, {0, 0, 0, 0, 4}, 1);
  Hold(p, 0, 6, 5, LaunchRow(p), 0);
  Deliver(clients[p], "SELECTIONLEFT");

  EXPECT_EQ(4, s->players[p].GetSelection());
  EXPECT_EQ(6, s->players[p].slot[1]);
  Expected e;
  e.Pair(p, "YOURBLOCKDELETED 0", "ENEMYBLOCKDELETED 0");
  e.Pair(p, Block("YOURBLOCK", 0, 5, LaunchRow(p), 4, 0), Block("ENEMYBLOCK", 0, 5, LaunchRow(p), 4, 0));
  e.Slots(p, "0 6 0 0 4 4 4", OtherSlots());
  e.Slots(q, OtherSlots(), "0 6 0 0 4 4 4");
  e.Watchers("PLAYSOUND 0");
  ExpectReceived(e);
}

TEST_P(Commands, SelectionPushesNewShapeInsideWalls) {
  struct Case {
    const char* what;
    int heldType, heldX, heldAngle, newType, pushedX;
  };
  const Case cases[] = {
      // A bar standing at column 0 (box at -1), swapped for a shape that
      // fills box column 0: pushed right to box column 0.
      {"left wall", 6, -1, 0, 4, 0},
      // A bar standing at column 13 (box at 12), swapped for a shape three
      // cells wide: pushed left until its last cell is in column 13.
      {"right wall", 6, 12, 0, 1, 11},
      // A flat bar against the right wall (box at 10), for an upright shape
      // at the same angle that fits where it is.
      {"fits", 6, 10, 1, 4, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetSlots(p, {c.heldType, c.newType, 0, 0, 0}, 0);
    Hold(p, 0, c.heldType, c.heldX, LaunchRow(p), c.heldAngle);
    Deliver(clients[p], "SELECTIONRIGHT");
    const tetrablock* held = s->players[p].blocks[0];
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(c.newType, held->GetType());
    EXPECT_EQ(c.pushedX, held->GetX());
    EXPECT_EQ(c.heldAngle, held->GetAngle());
    std::string slots = std::to_string(c.heldType) + " " + std::to_string(c.newType) + " 0 0 0 1 " +
                        std::to_string(c.newType);
    Expected e;
    e.Pair(p, "YOURBLOCKDELETED 0", "ENEMYBLOCKDELETED 0");
    e.Pair(p, Block("YOURBLOCK", 0, c.pushedX, LaunchRow(p), c.newType, c.heldAngle),
           Block("ENEMYBLOCK", 0, c.pushedX, LaunchRow(p), c.newType, c.heldAngle));
    e.Slots(p, slots, OtherSlots());
    e.Slots(q, OtherSlots(), slots);
    e.Watchers("PLAYSOUND 0");
    ExpectReceived(e);
  }
}

TEST_P(Commands, SelectionWithoutHeldPieceSearchesAndHoldsAtLaunchPosition) {
  struct Case {
    const char* command;
    int from, to, type;
  };
  // Only slots 3 and 4 hold pieces.
  const Case cases[] = {
      {"SELECTIONLEFT", 0, 4, 6},   // wraps from 0 to 4
      {"SELECTIONRIGHT", 4, 3, 7},  // passes over 0, 1 and 2
      {"SELECTIONRIGHT", 1, 3, 7},
      {"SELECTIONLEFT", 2, 4, 6},   // 1, 0 empty, then wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::to_string(c.from));
    SetSlots(p, {0, 0, 0, 7, 6}, c.from);
    ClearPieces(p);
    InFlight(p, 0);  // entry 0 travels: the new piece takes entry 1
    Deliver(clients[p], c.command);
    EXPECT_EQ(c.to, s->players[p].GetSelection());
    ASSERT_EQ(1, s->players[p].controlling);
    const tetrablock* held = s->players[p].blocks[1];
    ASSERT_NE(nullptr, held);
    EXPECT_FALSE(held->Launched());
    std::string slots = "0 0 0 7 6 " + std::to_string(c.to) + " " + std::to_string(c.type);
    Expected e;
    // No deletion: nothing was held. Launch position, angle 1.
    e.Pair(p, Block("YOURBLOCK", 1, 5, LaunchRow(p), c.type, 1),
           Block("ENEMYBLOCK", 1, 5, LaunchRow(p), c.type, 1));
    e.Slots(p, slots, OtherSlots());
    e.Slots(q, OtherSlots(), slots);
    e.Watchers("PLAYSOUND 0");
    ExpectReceived(e);
  }
}

TEST_P(Commands, SelectionOfOnlyFilledSlotRemakesSamePiece) {
  SetSlots(p, {0, 0, 3, 0, 0}, 2);
  Hold(p, 1, 3, 9, LaunchRow(p), 2);
  Deliver(clients[p], "SELECTIONRIGHT");
  EXPECT_EQ(2, s->players[p].GetSelection());
  Expected e;
  e.Pair(p, "YOURBLOCKDELETED 1", "ENEMYBLOCKDELETED 1");
  e.Pair(p, Block("YOURBLOCK", 1, 9, LaunchRow(p), 3, 2), Block("ENEMYBLOCK", 1, 9, LaunchRow(p), 3, 2));
  e.Slots(p, "0 0 3 0 0 2 3", OtherSlots());
  e.Slots(q, OtherSlots(), "0 0 3 0 0 2 3");
  e.Watchers("PLAYSOUND 0");
  ExpectReceived(e);
}

TEST_P(Commands, SelectionWithFiveInFlightMovesSelectionOnly) {
  SetSlots(p, {0, 0, 5, 0, 0}, 0);
  ClearPieces(p);
  for (int j = 0; j < 5; ++j) InFlight(p, j);
  Deliver(clients[p], "SELECTIONRIGHT");
  EXPECT_EQ(2, s->players[p].GetSelection());
  EXPECT_EQ(-1, s->players[p].controlling);
  for (int j = 0; j < 5; ++j) EXPECT_TRUE(s->players[p].blocks[j]->Launched());
  ExpectNothingSent();
}

TEST_P(Commands, SelectionWithEverySlotEmptyMakesNothing) {
  SetSlots(p, {0, 0, 0, 0, 0}, 3);
  ClearPieces(p);
  Deliver(clients[p], "SELECTIONLEFT");
  Deliver(clients[p], "SELECTIONRIGHT");
  EXPECT_EQ(3, s->players[p].GetSelection());
  EXPECT_EQ(-1, s->players[p].controlling);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(nullptr, s->players[p].blocks[j]);
  ExpectNothingSent();
}

TEST_P(Commands, SelectionAfterHeldPieceWasStruckStartsAfresh) {
  // The opponent's piece destroyed the held piece in entry 2: `controlling`
  // still says 2, the slot still says 4.
  SetSlots(p, {4, 2, 0, 0, 0}, 0);
  ClearPieces(p);
  s->players[p].controlling = 2;
  Deliver(clients[p], "SELECTIONRIGHT");
  EXPECT_EQ(1, s->players[p].GetSelection());
  EXPECT_EQ(0, s->players[p].controlling);
  EXPECT_EQ(4, s->players[p].slot[0]);
  Expected e;
  e.Pair(p, Block("YOURBLOCK", 0, 5, LaunchRow(p), 2, 1), Block("ENEMYBLOCK", 0, 5, LaunchRow(p), 2, 1));
  e.Slots(p, "4 2 0 0 0 1 2", OtherSlots());
  e.Slots(q, OtherSlots(), "4 2 0 0 0 1 2");
  e.Watchers("PLAYSOUND 0");
  ExpectReceived(e);
}

// --- Sideways moves ----------------------------------------------------------

TEST_P(Commands, FourMovesAtOnceFifthWaitsThreeFrames) {
  SetSlots(p, {7, 7, 7, 7, 7}, 0);
  Hold(p, 0, 7, 5, LaunchRow(p), 0);
  for (int i = 0; i < 5; ++i) Deliver(clients[p], "LEFT");
  EXPECT_EQ(1, s->players[p].blocks[0]->GetX());
  EXPECT_EQ(52, s->players[p].movedelay);  // the refused fifth costs nothing
  Expected e;
  for (int x = 4; x >= 1; --x) {
    e.Pair(p, Block("YOURBLOCK", 0, x, LaunchRow(p), 7, 0), Block("ENEMYBLOCK", 0, x, LaunchRow(p), 7, 0));
    e.Watchers("PLAYSOUND 0");
  }
  ExpectReceived(e);

  Frames(2);  // 50: still above 49
  Deliver(clients[p], "RIGHT");
  EXPECT_EQ(50, s->players[p].movedelay);
  ExpectNothingSent();

  Frames(1);  // 49
  Deliver(clients[p], "RIGHT");
  EXPECT_EQ(62, s->players[p].movedelay);
  EXPECT_EQ(2, s->players[p].blocks[0]->GetX());
  Expected after;
  after.Pair(p, Block("YOURBLOCK", 0, 2, LaunchRow(p), 7, 0), Block("ENEMYBLOCK", 0, 2, LaunchRow(p), 7, 0));
  after.Watchers("PLAYSOUND 0");
  ExpectReceived(after);
}

TEST_P(Commands, MoveAgainstWallIsRefusedButCharged) {
  struct Case {
    const char* command;
    int type, x, angle;
  };
  const Case cases[] = {
      {"LEFT", 7, -1, 0},   // square: box column 1 is its first filled column
      {"LEFT", 6, 0, 1},    // flat bar at column 0
      {"RIGHT", 6, 10, 1},  // flat bar up to column 13
      {"RIGHT", 6, 12, 0},  // upright bar at column 13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " type " + std::to_string(c.type));
    SetSlots(p, {c.type, 1, 1, 1, 1}, 0);
    Hold(p, 0, c.type, c.x, LaunchRow(p), c.angle);
    s->players[p].movedelay = 10;
    Deliver(clients[p], c.command);
    EXPECT_EQ(c.x, s->players[p].blocks[0]->GetX());
    EXPECT_EQ(23, s->players[p].movedelay);
    ExpectNothingSent();
  }
}

TEST_P(Commands, MoveKeywordIgnoresTrailingFieldsAndCase) {
  SetSlots(p, {7, 7, 7, 7, 7}, 0);
  Hold(p, 0, 7, 5, LaunchRow(p), 0);
  Deliver(clients[p], "left");
  Deliver(clients[p], "Right");
  EXPECT_EQ(0, s->players[p].movedelay);
  ExpectNothingSent();
  Deliver(clients[p], "RIGHT 5");
  Expected e;
  e.Pair(p, Block("YOURBLOCK", 0, 6, LaunchRow(p), 7, 0), Block("ENEMYBLOCK", 0, 6, LaunchRow(p), 7, 0));
  e.Watchers("PLAYSOUND 0");
  ExpectReceived(e);
}

TEST_P(Commands, WithoutHeldPieceOnlySelectionActs) {
  // Two ways to hold nothing: after a shot (-1), and after the held piece
  // was struck (`controlling` names an emptied entry).
  for (int controlling : {-1, 3}) {
    SCOPED_TRACE(controlling);
    SetSlots(p, {0, 2, 2, 2, 2}, 0);
    ClearPieces(p);
    s->players[p].controlling = controlling;
    s->players[p].shootwait = 0;
    for (const char* command : {"LEFT", "RIGHT", "ROTATE", "SHOOT"}) Deliver(clients[p], command);
    EXPECT_EQ(0, s->players[p].movedelay);
    EXPECT_EQ(0, s->players[p].shootwait);
    EXPECT_EQ(controlling, s->players[p].controlling);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(nullptr, s->players[p].blocks[j]);
    ExpectNothingSent();
  }
}

// --- Rotation ------------------------------------------------------------------

TEST_P(Commands, RotateTurnsAndPushesInsideWalls) {
  struct Case {
    const char* what;
    int type, x, angle, newX, newAngle;
  };
  const Case cases[] = {
      {"plain turn", 1, 5, 0, 5, 1},
      {"angle 3 wraps to 0", 4, 5, 3, 5, 0},
      // Upright bar in column 13 (box 12) laid flat: shifted left to 10.
      {"right wall", 6, 12, 0, 10, 1},
      // Upright bar in column 0 (box -1) laid flat: shifted right to 0.
      {"left wall", 6, -1, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetSlots(p, {c.type, 1, 1, 1, 1}, 0);
    Hold(p, 0, c.type, c.x, LaunchRow(p), c.angle);
    Deliver(clients[p], "ROTATE");
    const tetrablock* held = s->players[p].blocks[0];
    EXPECT_EQ(c.newX, held->GetX());
    EXPECT_EQ(c.newAngle, held->GetAngle());
    EXPECT_EQ(0, s->players[p].movedelay);
    Expected e;
    e.Pair(p, Block("YOURBLOCK", 0, c.newX, LaunchRow(p), c.type, c.newAngle),
           Block("ENEMYBLOCK", 0, c.newX, LaunchRow(p), c.type, c.newAngle));
    e.Watchers("PLAYSOUND 1");
    ExpectReceived(e);
  }
}

// --- Shot ------------------------------------------------------------------------

TEST_P(Commands, ShootLaunchesHeldPieceWithExactMessages) {
  SetSlots(p, {3, 5, 6, 7, 2}, 2);
  Hold(p, 4, 6, 8, LaunchRow(p), 1);
  s->players[p].shootwait = 0;
  s->noshoot = 77;
  Deliver(clients[p], "SHOOT");

  const splayer& shooter = s->players[p];
  ASSERT_NE(nullptr, shooter.blocks[4]);
  const tetrablock* shot = shooter.blocks[4];
  EXPECT_TRUE(shot->Launched());
  EXPECT_EQ(40, shot->dropspeed);
  EXPECT_EQ(40, shot->droptimer);
  EXPECT_EQ(2 * p - 1, shot->dropdirection);
  EXPECT_EQ(8, shot->GetX());
  EXPECT_EQ(LaunchRow(p), shot->GetY());
  EXPECT_EQ(1, shot->GetAngle());
  EXPECT_EQ(-1, shooter.controlling);
  EXPECT_EQ(0, shooter.slot[2]);
  EXPECT_EQ(2, shooter.GetSelection());
  EXPECT_EQ(150, shooter.shootwait);
  EXPECT_EQ(0, s->noshoot);

  Expected e;
  e.WithWatchers(p, "PLAYSOUND 0\n");
  e.WithWatchers(q, "PLAYSOUND 1\n");
  std::string mine = "3 5 0 7 2 2 0";
  if (p == 0) {
    e.Slots(0, mine, OtherSlots());
    e.Slots(1, OtherSlots(), mine);
  } else {
    e.Slots(0, OtherSlots(), mine);
    e.Slots(1, mine, OtherSlots());
  }
  e.Pair(p, "YOUNOSHOOT", "ENEMYNOSHOOT");
  ExpectReceived(e);

  // Nothing more to shoot until a piece is held again.
  Deliver(clients[p], "SHOOT");
  ExpectNothingSent();
}

TEST_P(Commands, ShootWaitsForShotTimerAndHeldPiece) {
  SetSlots(p, {3, 3, 3, 3, 3}, 0);
  Hold(p, 0, 3, 5, LaunchRow(p), 0);
  for (int wait : {1, 150}) {
    s->players[p].shootwait = wait;
    Deliver(clients[p], "SHOOT");
    EXPECT_FALSE(s->players[p].blocks[0]->Launched());
    EXPECT_EQ(0, s->players[p].controlling);
    EXPECT_EQ(wait, s->players[p].shootwait);
  }
  ExpectNothingSent();
  // A wait of -1 (the frame's resting value) allows the shot.
  s->players[p].shootwait = -1;
  Deliver(clients[p], "SHOOT");
  EXPECT_TRUE(s->players[p].blocks[0]->Launched());
}

// --- Who may play ------------------------------------------------------------------

class CommandsIgnored : public serverfixture {
 protected:
  udpclient one, two, watcher, stranger;

  // Everything the commands could change, as one comparable text.
  std::string State() const {
    std::ostringstream out;
    for (int p = 0; p < 2; ++p) {
      const splayer& player = s->players[p];
      out << "p" << p << " sel " << player.GetSelection() << " ctl " << player.controlling << " move "
          << player.movedelay << " wait " << player.shootwait << " slots";
      for (int i = 0; i < 5; ++i) out << ' ' << int(player.slot[i]);
      for (int j = 0; j < 5; ++j) {
        const tetrablock* piece = player.blocks[j];
        if (piece == nullptr) continue;
        out << " [" << j << ' ' << piece->GetX() << ' ' << piece->GetY() << ' ' << piece->GetType()
            << ' ' << piece->GetAngle() << (piece->Launched() ? " shot" : "") << ']';
      }
      out << '\n';
    }
    out << "noshoot " << s->noshoot;
    return out.str();
  }

  void ExpectSilence() {
    EXPECT_EQ(Texts{}, one.Texts());
    EXPECT_EQ(Texts{}, two.Texts());
    EXPECT_EQ(Texts{}, watcher.Texts());
    EXPECT_EQ(Texts{}, stranger.Texts());
  }
};

const char* const kPlayCommands[] = {"SELECTIONLEFT", "SELECTIONRIGHT", "LEFT",
                                     "RIGHT",         "ROTATE",         "SHOOT"};

TEST_F(CommandsIgnored, FromFollowerOrStranger) {
  StartServer(std::string(kQuietConfig) + "followers=1\n");
  SeatPlayer(0, one, "alice");
  SeatPlayer(1, two, "bob");
  SeatFollower(0, watcher, "fred");
  s->noshoot = 5;
  const std::string before = State();
  for (const char* command : kPlayCommands) {
    Deliver(watcher, command);
    Deliver(stranger, command);
  }
  EXPECT_EQ(before, State());
  ExpectSilence();
}

TEST_F(CommandsIgnored, WithOnePlayer) {
  StartServer(std::string(kQuietConfig) + "followers=1\n");
  for (int seated : {0, 1}) {
    SCOPED_TRACE(seated);
    s->players[0].free = true;
    s->players[1].free = true;
    SeatPlayer(seated, seated == 0 ? one : two, "alice");
    s->noshoot = 5;
    const std::string before = State();
    for (const char* command : kPlayCommands) Deliver(seated == 0 ? one : two, command);
    EXPECT_EQ(before, State());
    ExpectSilence();
  }
}

TEST_F(CommandsIgnored, AfterWinner) {
  StartServer(std::string(kQuietConfig) + "followers=1\n");
  SeatPlayer(0, one, "alice");
  SeatPlayer(1, two, "bob");
  SeatFollower(0, watcher, "fred");
  for (int won : {0, 1}) {
    s->winner = won;
    s->noshoot = 5;
    const std::string before = State();
    for (const char* command : kPlayCommands) {
      Deliver(one, command);
      Deliver(two, command);
    }
    EXPECT_EQ(before, State());
  }
  ExpectSilence();
  // The same commands act once the game runs again.
  s->winner = -1;
  Deliver(one, "ROTATE");
  EXPECT_EQ(1, s->players[0].blocks[0]->GetAngle());
}
