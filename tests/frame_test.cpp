// The simulation frame run one frame at a time: shot timers, slot refills, the
// travel of shot pieces, settling on the board and pieces meeting head on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "boardtext.h"
#include "expected.h"
#include "sendcapture.h"
#include "seatedgame.h"

namespace {

// Plays a seated game of two players and a follower for a known number of frames, then compares
// the server's state and the exact texts received with what the rules should give. A test usually
// starts the game, clears the piece tables, places held or flying pieces by hand, runs frames and
// checks the result against an Expected. Reading a client's texts empties its queue, so a check
// covers only what came since the last one, and the order of steps matters. Refilled types are not
// known beforehand, so they are read back from the server before they go into an expected text.
std::string Block(const char* keyword, int entry, int x, int y, int type, int angle) {
  std::ostringstream text;
  text << keyword << ' ' << entry << ' ' << x << ' ' << y << ' ' << type << ' ' << angle;
  return text.str();
}

}  // namespace

class FrameTest : public seatedgame {
 protected:
  // The argument replaces the default instead of adding to it, so a test that passes its own
  // settings has to name newblocktime again, or it loses the long refill period that keeps slot
  // reports out of its texts.
  void Start(const std::string& extra = "newblocktime=6000\n") {
    // Refills only where a test asks for them.
    StartSeated(std::string(kQuietSettings) + "followers=1\n" + extra);
  }

  // Putting a piece into an entry does not make it the held one; that takes the controlling index,
  // which is set here by hand.
  tetrablock* Hold(int p, int entry, int type, int x, int y, int angle) {
    tetrablock* piece = Put(p, entry, type, x, y, angle);
    s->players[p].controlling = entry;
    return piece;
  }

  // Spells a slot view as the server should send it: the five slots, the selected slot, then the
  // type of the held piece or 0. Slots 3 3 5 3 3 with slot 2 selected and a held piece of type 5
  // give "3 3 5 3 3 2 5".
  std::string SlotsText(int p) const {
    const splayer& player = s->players[p];
    std::ostringstream text;
    for (int i = 0; i < 5; ++i) text << int(player.slot[i]) << ' ';
    // No held piece shows in two ways: controlling is -1, or it still names an entry whose piece
    // has settled. Both have to end as type 0, hence the second test for null below.
    const tetrablock* held =
        player.controlling >= 0 ? player.blocks[player.controlling] : nullptr;
    text << player.GetSelection() << ' ' << (held != nullptr ? held->GetType() : 0);
    return text.str();
  }

  // Compares whole lists, so a text that is missing, extra or out of order fails. All three queues
  // are empty afterwards, which lets a test call this again after the next frames.
  void ExpectReceived(const Expected& e) {
    EXPECT_EQ(e.got[0], clients[0].Texts()) << "player 0";
    EXPECT_EQ(e.got[1], clients[1].Texts()) << "player 1";
    EXPECT_EQ(e.watcher, watcher.Texts()) << "follower";
  }
  void ExpectNothingSent() { ExpectReceived(Expected{}); }
};

// The parameter is the player under test. Player 0 shoots towards row 0 and player 1 away from it,
// so each rule is checked in both directions.
class FrameByPlayer : public FrameTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(BothPlayers, FrameByPlayer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Player" + std::to_string(info.param);
                         });

TEST_P(FrameByPlayer, ShotPieceStepsIn41stFrameThenEvery40) {
  const int p = GetParam();
  // The test runs 40 + 1 + 39 + 1 = 81 frames after the shot. A shoottime of 160 lies beyond them,
  // so no announcement that the player can shoot again mixes with the step texts.
  Start("newblocktime=6000\ndroptime=40\nshoottime=160\n");
  SetSlots(p, {7, 7, 7, 7, 7}, 0);
  ClearPieces(p);
  Hold(p, 0, 7, 5, LaunchRow(p), 0);
  Deliver(clients[p], "SHOOT");
  // Throws away the answers to SHOOT, so that the checks below see only what the frames send.
  clients[0].Texts();
  clients[1].Texts();
  watcher.Texts();

  // Rows per step: -1 for player 0, who starts at row 24, and +1 for player 1, who starts at row
  // 0.
  const int step = 2 * p - 1;
  const tetrablock* piece = s->players[p].blocks[0];
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    // The first step comes in frame 41 and the second 40 frames later, in frame 81. The frame that
    // makes the step is run on its own below, so 40 quiet frames come before the first and 39
    // before the second.
    Frames(n == 1 ? 40 : 39);
    EXPECT_EQ(LaunchRow(p) + (n - 1) * step, piece->GetY());
    ExpectNothingSent();
    Frames(1);
    const int row = LaunchRow(p) + n * step;
    EXPECT_EQ(row, piece->GetY());
    Expected e;
    e.Pair(p, Block("YOURBLOCK", 0, 5, row, 7, 0), Block("ENEMYBLOCK", 0, 5, row, 7, 0));
    ExpectReceived(e);
  }
}

TEST_P(FrameByPlayer, CanShootAnnouncedExactlyShoottimeFramesAfterShot) {
  const int p = GetParam();
  Start("newblocktime=6000\ndroptime=30\nshoottime=150\n");
  SetSlots(p, {7, 7, 7, 7, 7}, 0);
  ClearPieces(p);
  Hold(p, 0, 7, 5, LaunchRow(p), 0);
  Frames(1);  // the game's first frame takes both waits from 0 to -1, silently
  ExpectNothingSent();
  Deliver(clients[p], "SHOOT");
  s->players[p].DropPiece(0);  // keep the shot piece from reporting its steps
  clients[0].Texts();
  clients[1].Texts();
  watcher.Texts();

  Frames(149);
  // The wait started at 150, so 149 frames leave 1. The next frame makes the announcement, and the
  // wait then rests at -1, which is why the 300 frames after it stay silent.
  EXPECT_EQ(1, s->players[p].shootwait);
  ExpectNothingSent();
  Frames(1);
  Expected e;
  e.Pair(p, "YOUCANSHOOT", "ENEMYCANSHOOT");
  ExpectReceived(e);
  Frames(300);
  EXPECT_EQ(-1, s->players[p].shootwait);
  EXPECT_EQ(-1, s->players[1 - p].shootwait);
  ExpectNothingSent();
}

TEST_P(FrameByPlayer, PieceSettlesAgainstSettledCells) {
  const int p = GetParam();
  // Type 7 is also the colour of the square itself, so the second round shows that a blocker of
  // the piece's own colour stops it just as one of another colour does.
  for (int colour : {3, 7}) {
    SCOPED_TRACE(colour);
    Start();
    ClearPieces(0);
    ClearPieces(1);
    // A square (cells in columns 6 and 7, rows 11 and 12) heading into one
    // settled cell in column 7 (player 0, towards row 0) or column 6.
    Board expected = {};
    // The square fills rows 11 and 12, so the cell in its way is in row 10 for player 0 and in row
    // 13 for player 1. Only one of its two columns is blocked, which must be enough.
    const int blockerRow = p == 0 ? 10 : 13;
    const int blockerColumn = p == 0 ? 7 : 6;
    s->blocks[blockerRow][blockerColumn] = static_cast<Sint8>(colour);
    expected[blockerRow][blockerColumn] = static_cast<Sint8>(colour);
    for (int y : {11, 12})
      for (int x : {6, 7}) expected[y][x] = 7;
    Shot(p, 2, 7, 5, 10, 0);
    Frames(1);

    EXPECT_EQ(nullptr, s->players[p].blocks[2]);
    EXPECT_EQ(Rows(expected), Rows(s->blocks));
    for (int y = 0; y < kBoardRows; ++y)
      for (int x = 0; x < kBoardColumns; ++x) {
        // Expected owner marks: 0 for an empty cell, p + 1 for the cells of the piece that
        // settled, and 3 for the blocker, which the test wrote into the board without setting a
        // mark.
        int mark = expected[y][x] == 0 ? 0 : (y == blockerRow ? 3 : p + 1);
        EXPECT_EQ(mark, s->cmap[y][x]) << "row " << y << " column " << x;
      }
    // A shot piece that settles leaves the game undecided. Compare the struck held piece further
    // down, which ends it.
    EXPECT_EQ(-1, s->winner);
    Expected e;
    e.All(BlockmapText(expected));
    e.Pair(p, "YOURBLOCKDELETED 2", "ENEMYBLOCKDELETED 2");
    ExpectReceived(e);
  }
}

TEST_F(FrameTest, PiecesMeetingHeadOnSettleTogether) {
  struct Case {
    const char* what;
    int row1;      // box row of player 1's square (player 0's stands at 10)
    int settled0;  // where player 0's square settles
    bool player0Steps;
  };
  const Case cases[] = {
      // Nearest cells in rows 10 and 11: player 0's piece finds the meeting.
      {"adjacent rows", 8, 10, false},
      // Row 10 empty between them: player 0 steps into it, then player 1's
      // piece finds the meeting.
      {"one empty row", 7, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    ClearPieces(0);
    ClearPieces(1);
    Shot(0, 2, 7, 5, 10, 0);
    Shot(1, 3, 7, 5, c.row1, 0);
    Frames(1);

    EXPECT_EQ(nullptr, s->players[0].blocks[2]);
    EXPECT_EQ(nullptr, s->players[1].blocks[3]);
    Board expected = {};
    Board marks = {};
    for (int x : {6, 7}) {
      // A square's cells lie one and two rows below its box row. With player 1's box at row 7 they
      // are in rows 8 and 9, and player 0's, settled at 9, in rows 10 and 11.
      for (int y : {c.settled0 + 1, c.settled0 + 2}) expected[y][x] = 7, marks[y][x] = 1;
      for (int y : {c.row1 + 1, c.row1 + 2}) expected[y][x] = 7, marks[y][x] = 2;
    }
    EXPECT_EQ(Rows(expected), Rows(s->blocks));
    EXPECT_EQ(Rows(marks), Rows(s->cmap));

    Expected e;
    // The step has to be expected before the board text, as player 0's piece moves before the
    // meeting is found. In the adjacent case nothing moves, so no step is reported.
    if (c.player0Steps)
      e.Pair(0, Block("YOURBLOCK", 2, 5, 9, 7, 0), Block("ENEMYBLOCK", 2, 5, 9, 7, 0));
    e.All(BlockmapText(expected));
    // Each player hears of the loss of their own piece first. The follower sees the game from
    // player 0's side and so gets the same two texts as player 0.
    e.got[0].push_back("YOURBLOCKDELETED 2");
    e.got[0].push_back("ENEMYBLOCKDELETED 3");
    e.got[1].push_back("YOURBLOCKDELETED 3");
    e.got[1].push_back("ENEMYBLOCKDELETED 2");
    e.watcher.push_back("YOURBLOCKDELETED 2");
    e.watcher.push_back("ENEMYBLOCKDELETED 3");
    ExpectReceived(e);
  }
}

TEST_F(FrameTest, OverlappingBoxesWithoutTouchingCellsDoNotMeet) {
  Start();
  ClearPieces(0);
  ClearPieces(1);
  // Player 1's upright bar stands in column 4 (box columns 3..6, rows 6..9);
  // player 0's square (columns 6 and 7) climbs past it through the same box.
  tetrablock* bar = Put(1, 0, 6, 3, 6, 0);
  // The long wait keeps the bar in its place for the five frames of this test, so only the square
  // moves and reports.
  bar->SetSpeed(10000, +1);
  const tetrablock* square = Shot(0, 1, 7, 5, 10, 0);
  for (int row = 9; row >= 5; --row) {
    SCOPED_TRACE(row);
    Frames(1);
    // Stops the test if the square has left its entry, before its row is read through the pointer
    // kept from the start.
    ASSERT_EQ(square, s->players[0].blocks[1]);
    EXPECT_EQ(row, square->GetY());
    Expected e;
    e.Pair(0, Block("YOURBLOCK", 1, 5, row, 7, 0), Block("ENEMYBLOCK", 1, 5, row, 7, 0));
    ExpectReceived(e);
  }
  EXPECT_EQ(bar, s->players[1].blocks[0]);
  Board empty = {};
  EXPECT_EQ(Rows(empty), Rows(s->blocks));
}

TEST_P(FrameByPlayer, HeldPieceStruckByOpponentSettlesAndDecidesGame) {
  const int p = GetParam();  // the player whose held piece is struck
  const int q = 1 - p;
  Start();
  ClearPieces(0);
  ClearPieces(1);
  SetSlots(p, {7, 1, 1, 1, 1}, 0);
  // Player 0 holds its square at row 24 (cells in rows 25, 26), player 1 at
  // row 0 (rows 1, 2); the opponent's square comes in right next to it.
  Hold(p, 0, 7, 5, LaunchRow(p), 0);
  // Box row 22 puts the incoming cells in rows 23 and 24, right before the held cells in row 25.
  // Box row 2 puts them in rows 3 and 4, right behind the held cells in row 2.
  const int incoming = p == 0 ? 22 : 2;
  Shot(q, 4, 7, 5, incoming, 0);
  Frames(1);

  EXPECT_EQ(nullptr, s->players[p].blocks[0]);
  EXPECT_EQ(nullptr, s->players[q].blocks[4]);
  EXPECT_EQ(0, s->players[p].controlling);  // names the emptied entry
  EXPECT_EQ(q, s->winner);
  Board expected = {};
  for (int x : {6, 7})
    for (int y : {LaunchRow(p) + 1, LaunchRow(p) + 2, incoming + 1, incoming + 2}) expected[y][x] = 7;
  EXPECT_EQ(Rows(expected), Rows(s->blocks));

  Expected e;
  e.All(BlockmapText(expected));
  e.got[q].push_back("YOURBLOCKDELETED 4");
  e.got[q].push_back("ENEMYBLOCKDELETED 0");
  e.got[p].push_back("YOURBLOCKDELETED 0");
  e.got[p].push_back("ENEMYBLOCKDELETED 4");
  // The follower's texts take player 0's side whoever is struck. With p = 1 player 0 is the
  // shooter, so its own lost piece is entry 4 and the enemy's is entry 0.
  e.watcher.push_back(p == 0 ? "YOURBLOCKDELETED 0" : "YOURBLOCKDELETED 4");
  e.watcher.push_back(p == 0 ? "ENEMYBLOCKDELETED 4" : "ENEMYBLOCKDELETED 0");
  e.Pair(q, "YOUWON", "YOULOST");
  ExpectReceived(e);

  // The struck player's slot view shows no held piece.
  s->SendUpdatedPlayersSlots(p);
  EXPECT_EQ("YOURSLOTS 7 1 1 1 1 0 0", clients[p].Texts().at(0));
}

// A period of 3 frames fills one slot. From 0 2 0 2 0 the slots are filled in the order 2, 4, 0:
// slot 0 comes last although it is the lowest empty one.
TEST_F(FrameTest, RefillTakesSlotsInOrder1234Then0) {
  struct Case {
    std::vector<int> slots;
    int selected;
    std::vector<int> order;  // the slot refilled in each period
  };
  const Case cases[] = {
      {{4, 0, 2, 0, 6}, 0, {1, 3}},
      {{0, 2, 0, 2, 0}, 1, {2, 4, 0}},
      {{0, 5, 5, 5, 5}, 2, {0}},
  };
  for (const Case& c : cases) {
    Start("newblocktime=3\n");
    SetSlots(0, c.slots, c.selected);
    ClearPieces(0);
    // The selected slot is full in each case and its piece is already held, so no refill makes a
    // new held piece and only slot views are sent.
    Hold(0, 0, c.slots[c.selected], 5, 24, 0);
    SetSlots(1, {1, 2, 3, 4, 5}, 0);  // no empty slot: player 1 gets nothing new
    std::vector<int> slots = c.slots;
    for (int refilled : c.order) {
      SCOPED_TRACE(::testing::Message() << "refill of slot " << refilled);
      Frames(2);
      ExpectNothingSent();
      Frames(1);
      for (int i = 0; i < 5; ++i) {
        if (i == refilled) {
          EXPECT_GE(s->players[0].slot[i], 1);
          EXPECT_LE(s->players[0].slot[i], 7);
          // The new type is taken over from the server, so later periods also check that this slot
          // keeps it.
          slots[i] = s->players[0].slot[i];
        } else {
          EXPECT_EQ(slots[i], s->players[0].slot[i]) << "slot " << i;
        }
      }
      EXPECT_EQ(0, s->players[0].controlling);
      Expected e;
      // The type of player 1's held piece comes from the start of the game and is not fixed here,
      // so only the beginning of the view is compared.
      EXPECT_EQ(0, SlotsText(1).rfind("1 2 3 4 5 0 ", 0)) << SlotsText(1);
      e.Slots(0, SlotsText(0), SlotsText(1));
      e.Slots(1, SlotsText(1), SlotsText(0));
      ExpectReceived(e);
    }
    // Every slot full: the next period refills nothing but still reports.
    Frames(3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(slots[i], s->players[0].slot[i]);
    Expected e;
    e.Slots(0, SlotsText(0), SlotsText(1));
    e.Slots(1, SlotsText(1), SlotsText(0));
    ExpectReceived(e);
  }
}

TEST_F(FrameTest, RefillOfSelectedEmptySlotMakesHeldPiece) {
  Start("newblocktime=1\n");
  // Both players have shot from their selected slot; entry 0 still travels.
  SetSlots(0, {3, 3, 0, 3, 3}, 2);
  SetSlots(1, {0, 4, 4, 4, 4}, 0);
  for (int p : {0, 1}) {
    ClearPieces(p);
    tetrablock* far = Put(p, 0, 7, 5, 12, 0);
    // Slow enough not to step in the one frame of this test, which would add a text of its own.
    far->SetSpeed(10000, 2 * p - 1);
  }
  Frames(1);

  int types[2];
  for (int p : {0, 1}) {
    SCOPED_TRACE(p);
    const splayer& player = s->players[p];
    // Entry 0 is taken by the travelling piece, so the new held piece goes into entry 1. If it did
    // not, the reads below would use the wrong piece or none.
    ASSERT_EQ(1, player.controlling);
    const tetrablock* held = player.blocks[1];
    ASSERT_NE(nullptr, held);
    types[p] = player.slot[player.GetSelection()];
    EXPECT_GE(types[p], 1);
    EXPECT_LE(types[p], 7);
    EXPECT_EQ(types[p], held->GetType());
    EXPECT_EQ(5, held->GetX());
    EXPECT_EQ(LaunchRow(p), held->GetY());
    EXPECT_EQ(1, held->GetAngle());
    EXPECT_FALSE(held->Launched());
  }
  Expected e;
  // The new pieces are reported before the slot views, player 0's first. They start in column 5 at
  // the player's launch row with angle 1.
  e.Pair(0, Block("YOURBLOCK", 1, 5, 24, types[0], 1), Block("ENEMYBLOCK", 1, 5, 24, types[0], 1));
  e.Pair(1, Block("YOURBLOCK", 1, 5, 0, types[1], 1), Block("ENEMYBLOCK", 1, 5, 0, types[1], 1));
  const std::string view0 = "3 3 " + std::to_string(types[0]) + " 3 3 2 " + std::to_string(types[0]);
  const std::string view1 = std::to_string(types[1]) + " 4 4 4 4 0 " + std::to_string(types[1]);
  e.Slots(0, view0, view1);
  e.Slots(1, view1, view0);
  ExpectReceived(e);
}

TEST_F(FrameTest, RefillWithFivePiecesInFlightMakesNoHeldPiece) {
  Start("newblocktime=1\n");
  SetSlots(0, {0, 2, 2, 2, 2}, 0);
  ClearPieces(0);
  // Fills all five entries with launched pieces, which leaves no room for a held one. The slot is
  // still refilled, but controlling stays at -1 and the view ends in held type 0.
  for (int j = 0; j < 5; ++j) Put(0, j, 7, 5, 12, 0)->SetSpeed(10000, -1);
  SetSlots(1, {1, 1, 1, 1, 1}, 0);
  Frames(1);
  EXPECT_GE(s->players[0].slot[0], 1);
  EXPECT_EQ(-1, s->players[0].controlling);
  for (int j = 0; j < 5; ++j) EXPECT_TRUE(s->players[0].blocks[j]->Launched());
  const std::string view0 = std::to_string(s->players[0].slot[0]) + " 2 2 2 2 0 0";
  const std::string view1 = "1 1 1 1 1 0 " + std::to_string(s->players[1].blocks[0]->GetType());
  Expected e;
  e.Slots(0, view0, view1);
  e.Slots(1, view1, view0);
  ExpectReceived(e);
}

TEST_F(FrameTest, NewblocktimeZeroRefillsEveryFrame) {
  Start("newblocktime=0\n");
  SetSlots(0, {3, 0, 0, 3, 3}, 0);
  SetSlots(1, {1, 1, 1, 1, 1}, 0);
  for (int refilled : {1, 2}) {
    SCOPED_TRACE(refilled);
    Frames(1);
    EXPECT_GE(s->players[0].slot[refilled], 1);
    // Slot 2 must still be empty after the first frame: even with a period of 0, a frame fills one
    // slot and not every empty one.
    if (refilled == 1) {
      EXPECT_EQ(0, s->players[0].slot[2]);
    }
    EXPECT_EQ(2u, clients[1].Texts().size());
    EXPECT_EQ(2u, clients[0].Texts().size());
  }
}

// When two pieces meet, every follower gets both deletion texts of player 0
// before the next follower gets any.
TEST_F(FrameTest, EachFollowerInTurnGetsBothDeletionsOfAMeeting) {
  Start();
  udpclient second;
  SeatFollower(1, second, "gina");
  ClearPieces(0);
  ClearPieces(1);
  Shot(0, 2, 7, 5, 10, 0);
  Shot(1, 3, 7, 5, 8, 0);
  // Each client's own queue shows only the order of its own texts. The order between two followers
  // can be seen only in the record of what the server sent.
  sendcapture::Start();
  Frames(1);
  std::vector<std::string> toFollowers;
  for (const sentdatagram& d : sendcapture::Sent()) {
    // Labels a datagram with the follower it went to. Those sent to the players get null and are
    // left out.
    const char* who = d.SentTo(watcher.Address()) ? "fred: " : d.SentTo(second.Address()) ? "gina: " : nullptr;
    if (who != nullptr && d.Text().find("BLOCKDELETED") != std::string::npos)
      toFollowers.push_back(who + d.Text());
  }
  EXPECT_EQ((std::vector<std::string>{"fred: YOURBLOCKDELETED 2", "fred: ENEMYBLOCKDELETED 3",
                                      "gina: YOURBLOCKDELETED 2", "gina: ENEMYBLOCKDELETED 3"}),
            toFollowers);
}
