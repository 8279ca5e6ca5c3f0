// Full rows: removal and close-up towards the credited player's side, scoring,
// and the lightning that pushes the board and the pieces in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boardtext.h"
#include "expected.h"
#include "seatedgame.h"

namespace {

struct Cell {
  int row, column, value;
};

void Place(Board& board, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) board[c.row][c.column] = static_cast<Sint8>(c.value);
}

}  // namespace

class FullRows : public seatedgame {
 protected:
  void Start(const std::string& extra = "") {
    StartSeated(std::string(kQuietSettings) + "newblocktime=6000\nfollowers=1\n" + extra);
    ClearPieces(0);
    ClearPieces(1);
  }

  // Fills board row y with `colour` except the listed columns.
  void FillRow(int y, int colour, std::vector<int> holes = {}) {
    for (int x = 0; x < kBoardColumns; ++x) s->blocks[y][x] = static_cast<Sint8>(colour);
    for (int x : holes) s->blocks[y][x] = 0;
  }

  // Sets up the collision map as the travel step leaves it: 3 for the
  // board's cells, then `mark` over each of the listed rows made full.
  void MapFromBoard() {
    for (int y = 0; y < kBoardRows; ++y)
      for (int x = 0; x < kBoardColumns; ++x) s->cmap[y][x] = s->blocks[y][x] > 0 ? 3 : 0;
  }
  void FullRowOfMarks(int y, int mark) {
    FillRow(y, 4);
    for (int x = 0; x < kBoardColumns; ++x) s->cmap[y][x] = static_cast<Sint8>(mark);
  }

  void ExpectReceived(const Expected& e) {
    EXPECT_EQ(e.got[0], clients[0].Texts()) << "player 0";
    EXPECT_EQ(e.got[1], clients[1].Texts()) << "player 1";
    EXPECT_EQ(e.watcher, watcher.Texts()) << "follower";
  }
  void Drain() {
    clients[0].Texts();
    clients[1].Texts();
    watcher.Texts();
  }
};

TEST_F(FullRows, RowsCompletedByPlayer0AreRemovedTowardsRow0) {
  struct Case {
    int rows;  // rows the square completes: 12, or 12 and 13
    int points;
  };
  for (const Case& c : {Case{1, 100}, Case{2, 225}}) {
    SCOPED_TRACE(c.rows);
    Start();
    // The square (columns 6 and 7, rows 12 and 13) stops under the cell in
    // row 11 and fills the holes of the rows.
    FillRow(12, 3, {6, 7});
    if (c.rows == 2) FillRow(13, 5, {6, 7});
    const std::vector<Cell> markers = {{5, 3, 6}, {11, 6, 5}, {20, 0, 2}, {23, 13, 4}};
    for (const Cell& m : markers) s->blocks[m.row][m.column] = static_cast<Sint8>(m.value);
    Board before;
    memcpy(before, s->blocks, sizeof before);
    Shot(0, 1, 7, 5, 11, 0);
    Frames(1);

    Board settled;
    memcpy(settled, before, sizeof settled);
    Place(settled, {{12, 6, 7}, {12, 7, 7}, {13, 6, 7}, {13, 7, 7}});
    // Rows below the removed ones move up; rows above stay.
    Board after = {};
    Place(after, {{5, 3, 6}, {11, 6, 5}, {20 - c.rows, 0, 2}, {23 - c.rows, 13, 4}});
    if (c.rows == 1) Place(after, {{12, 6, 7}, {12, 7, 7}});
    EXPECT_EQ(Rows(after), Rows(s->blocks));
    EXPECT_EQ(c.points, s->players[0].score);
    EXPECT_EQ(c.rows, s->players[0].lines);
    EXPECT_EQ(0, s->players[1].score);
    EXPECT_EQ(0, s->players[1].lines);
    EXPECT_EQ(-1, s->winner);

    Expected e;
    e.All(BlockmapText(settled));
    e.Pair(0, "YOURBLOCKDELETED 1", "ENEMYBLOCKDELETED 1");
    e.Scores(c.points, 0, c.rows, 0);
    e.All(BlockmapText(after));
    ExpectReceived(e);
  }
}

TEST_F(FullRows, RowCreditedToPlayer1ClosesUpTowardsRow27) {
  Start();
  // Row 12 lacks columns 0, 6 and 7. Player 0's upright bar fills column 0
  // (one cell in row 12), player 1's square fills 6 and 7 (two cells): the
  // row goes to player 1, and rows 1..11 move one row towards row 27.
  FillRow(12, 3, {0, 6, 7});
  const std::vector<Cell> markers = {{5, 13, 4}, {11, 0, 5}, {13, 6, 5}, {20, 3, 2}};
  for (const Cell& m : markers) s->blocks[m.row][m.column] = static_cast<Sint8>(m.value);
  Shot(0, 1, 6, -1, 12, 0);
  Shot(1, 2, 7, 5, 10, 0);
  Board first = {};
  for (int x = 1; x < kBoardColumns; ++x) first[12][x] = s->blocks[12][x];
  Place(first, markers);
  for (int y = 12; y <= 15; ++y) first[y][0] = 6;
  Board second;
  memcpy(second, first, sizeof second);
  Place(second, {{11, 6, 7}, {11, 7, 7}, {12, 6, 7}, {12, 7, 7}});
  Frames(1);

  Board after = {};
  Place(after, {{6, 13, 4},                          // moved towards row 27
                {12, 0, 5}, {12, 6, 7}, {12, 7, 7},  // row 11 moved into row 12
                {13, 6, 5}, {20, 3, 2},              // player 0's side stays
                {13, 0, 6}, {14, 0, 6}, {15, 0, 6}});
  EXPECT_EQ(Rows(after), Rows(s->blocks));
  EXPECT_EQ(0, s->players[0].score);
  EXPECT_EQ(100, s->players[1].score);
  EXPECT_EQ(1, s->players[1].lines);
  EXPECT_EQ(-1, s->winner);

  Expected e;
  e.All(BlockmapText(first));
  e.Pair(0, "YOURBLOCKDELETED 1", "ENEMYBLOCKDELETED 1");
  e.All(BlockmapText(second));
  e.Pair(1, "YOURBLOCKDELETED 2", "ENEMYBLOCKDELETED 2");
  e.Scores(0, 100, 0, 1);
  e.All(BlockmapText(after));
  ExpectReceived(e);
}

TEST_F(FullRows, TieGoesToPlayer0AndClosesUpEitherWay) {
  Start();
  bool seen[2] = {false, false};  // towards row 0, towards row 27
  for (unsigned seed = 1; seed <= 200 && !(seen[0] && seen[1]); ++seed) {
    SCOPED_TRACE(seed);
    memset(s->blocks, 0, sizeof s->blocks);
    s->players[0].score = s->players[1].score = 0;
    s->players[0].lines = s->players[1].lines = 0;
    // Two cells of each player in row 12; one marker on each side.
    FillRow(12, 3);
    s->blocks[11][0] = 5;
    s->blocks[13][13] = 6;
    MapFromBoard();
    s->cmap[12][2] = s->cmap[12][3] = 1;
    s->cmap[12][8] = s->cmap[12][9] = 2;
    srand(seed);
    EXPECT_TRUE(s->RemoveFullRows());

    Board up = {};      // rows 13.. moved towards row 0
    Place(up, {{11, 0, 5}, {12, 13, 6}});
    Board down = {};    // rows ..11 moved towards row 27
    Place(down, {{12, 0, 5}, {13, 13, 6}});
    const std::string now = Rows(s->blocks);
    ASSERT_TRUE(now == Rows(up) || now == Rows(down)) << now;
    seen[now == Rows(up) ? 0 : 1] = true;
    EXPECT_EQ(100, s->players[0].score);
    EXPECT_EQ(1, s->players[0].lines);
    EXPECT_EQ(0, s->players[1].score);
    EXPECT_EQ(0, s->players[1].lines);
  }
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
  Drain();
}

TEST_F(FullRows, LightningPushesBoardAndPiecesInFlight) {
  struct Case {
    const char* what;
    bool lightning;
    std::vector<Cell> full;       // row, -, mark
    std::vector<Cell> before;     // board cells besides the full rows
    std::vector<Cell> after;
    std::vector<Cell> mapAfter;   // the collision map is not pushed
    int rows0[3], rows1[3];       // piece rows after: held, in flight, in flight
    int score0, score1, lines0, lines1;
  };
  // Pieces before: player 0 holds one at row 24 and has two in flight at rows
  // 20 and 25; player 1 holds one at row 0 and has two in flight at 3 and 10.
  const Case cases[] = {
      {"player 0 two rows ahead", true, {{12, 0, 1}, {13, 0, 1}},
       {{5, 3, 2}, {20, 0, 5}, {27, 13, 6}},
       // Removal moves row 20 to 18; the push moves everything two more rows
       // towards row 0 and row 27 keeps its content as it is copied up.
       {{3, 3, 2}, {16, 0, 5}, {25, 13, 6}, {26, 13, 6}, {27, 13, 6}},
       {{5, 3, 3}, {18, 0, 3}, {27, 13, 3}},
       {24, 18, 22}, {0, 2, 8}, 225, 0, 2, 0},
      {"lightning off", false, {{12, 0, 1}, {13, 0, 1}},
       {{5, 3, 2}, {20, 0, 5}, {27, 13, 6}},
       {{5, 3, 2}, {18, 0, 5}, {27, 13, 6}},
       {{5, 3, 3}, {18, 0, 3}, {27, 13, 3}},
       {24, 20, 25}, {0, 3, 10}, 225, 0, 2, 0},
      {"player 1 one row ahead", true, {{12, 0, 2}},
       {{0, 0, 6}, {5, 3, 2}, {20, 0, 5}},
       // Removal moves row 5 to 6; the push moves everything one row towards
       // row 27 and row 0 keeps its content.
       {{0, 0, 6}, {1, 0, 6}, {7, 3, 2}, {21, 0, 5}},
       {{0, 0, 3}, {6, 3, 3}, {20, 0, 3}},
       {24, 21, 22}, {0, 4, 11}, 0, 100, 0, 1},
      {"one row each", true, {{12, 0, 1}, {20, 0, 2}},
       {{5, 3, 2}, {15, 0, 5}, {22, 13, 4}},
       // Row 12 closes up towards row 0 (row 20 comes to 19), then row 19
       // closes up towards row 27; nothing is pushed.
       {{6, 3, 2}, {15, 0, 5}, {21, 13, 4}},
       {{6, 3, 3}, {15, 0, 3}, {21, 13, 3}},
       {24, 20, 25}, {0, 3, 10}, 100, 100, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.lightning ? "lightning=1\n" : "lightning=0\n");
    for (const Cell& cell : c.before) s->blocks[cell.row][cell.column] = static_cast<Sint8>(cell.value);
    MapFromBoard();
    for (const Cell& row : c.full) FullRowOfMarks(row.row, row.value);
    const int start0[3] = {24, 20, 25};
    const int start1[3] = {0, 3, 10};
    for (int j = 0; j < 3; ++j) {
      Put(0, j, 7, 5, start0[j], 0);
      Put(1, j, 7, 5, start1[j], 0);
      if (j > 0) {
        s->players[0].blocks[j]->SetSpeed(10000, -1);
        s->players[1].blocks[j]->SetSpeed(10000, +1);
      }
    }
    s->players[0].controlling = 0;
    s->players[1].controlling = 0;
    EXPECT_TRUE(s->RemoveFullRows());

    Board after = {};
    Place(after, c.after);
    EXPECT_EQ(Rows(after), Rows(s->blocks));
    Board map = {};
    Place(map, c.mapAfter);
    EXPECT_EQ(Rows(map), Rows(s->cmap));
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(c.rows0[j], s->players[0].blocks[j]->GetY()) << "player 0 entry " << j;
      EXPECT_EQ(c.rows1[j], s->players[1].blocks[j]->GetY()) << "player 1 entry " << j;
      EXPECT_EQ(5, s->players[0].blocks[j]->GetX());
    }
    EXPECT_EQ(c.score0, s->players[0].score);
    EXPECT_EQ(c.score1, s->players[1].score);
    Expected e;  // no piece message for the push
    e.Scores(c.score0, c.score1, c.lines0, c.lines1);
    ExpectReceived(e);
  }
}

TEST_F(FullRows, RemovedRowIsRemovedAtBothEnds) {
  struct Case {
    const char* what;
    std::vector<Cell> full;  // row, -, mark (1: player 0, +1; 2: player 1, -1)
    std::vector<Cell> before;
    std::vector<Cell> after;
    int lines0, lines1;
  };
  const Case cases[] = {
      {"row 27 towards row 0", {{27, 0, 1}}, {{26, 0, 5}}, {{26, 0, 5}}, 1, 0},
      {"row 26 towards row 0", {{26, 0, 1}}, {{27, 13, 6}, {25, 2, 3}}, {{27, 13, 6}, {25, 2, 3}}, 1, 0},
      {"rows 26 and 27 towards row 0", {{26, 0, 1}, {27, 0, 1}}, {{25, 1, 2}}, {{25, 1, 2}}, 2, 0},
      {"row 0 towards row 27", {{0, 0, 2}}, {{1, 0, 5}}, {{1, 0, 5}}, 0, 1},
      {"row 1 towards row 27", {{1, 0, 2}}, {{0, 13, 6}, {2, 2, 3}}, {{0, 13, 6}, {2, 2, 3}}, 0, 1},
      {"rows 0 and 1 towards row 27", {{0, 0, 2}, {1, 0, 2}}, {{2, 1, 2}}, {{2, 1, 2}}, 0, 2},
      // Ordinary rows: the row left behind at the far end becomes empty.
      {"row 10, row 26 comes up", {{10, 0, 1}}, {{26, 4, 3}, {27, 5, 6}}, {{25, 4, 3}, {27, 5, 6}}, 1, 0},
      {"row 10, row 1 comes down", {{10, 0, 2}}, {{1, 4, 3}, {0, 5, 6}}, {{2, 4, 3}, {0, 5, 6}}, 0, 1},
      {"row 27 towards row 27", {{27, 0, 2}}, {{26, 4, 3}, {1, 9, 2}}, {{27, 4, 3}, {2, 9, 2}}, 0, 1},
      {"row 0 towards row 0", {{0, 0, 1}}, {{1, 4, 3}, {26, 9, 2}}, {{0, 4, 3}, {25, 9, 2}}, 1, 0},
  };
  const int points[] = {0, 100, 225};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    for (const Cell& cell : c.before) s->blocks[cell.row][cell.column] = static_cast<Sint8>(cell.value);
    MapFromBoard();
    for (const Cell& row : c.full) FullRowOfMarks(row.row, row.value);
    EXPECT_TRUE(s->RemoveFullRows());

    Board after = {};
    Place(after, c.after);
    EXPECT_EQ(Rows(after), Rows(s->blocks));
    // The collision map follows the board: no trace of the removed rows.
    Board map = {};
    for (const Cell& cell : c.after) map[cell.row][cell.column] = 3;
    EXPECT_EQ(Rows(map), Rows(s->cmap));
    EXPECT_EQ(c.lines0, s->players[0].lines);
    EXPECT_EQ(c.lines1, s->players[1].lines);
    EXPECT_EQ(points[c.lines0], s->players[0].score);
    EXPECT_EQ(points[c.lines1], s->players[1].score);
    Expected e;
    e.Scores(points[c.lines0], points[c.lines1], c.lines0, c.lines1);
    ExpectReceived(e);
  }
}

TEST_F(FullRows, ManyRowsAtOnceScoreBeyondTheTable) {
  struct Case {
    int rows, points;
  };
  const Case cases[] = {{3, 375}, {4, 500}, {5, 625}, {6, 750}, {8, 1000}};
  for (int p : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "player " << p << ", " << c.rows << " rows");
      Start();
      MapFromBoard();
      for (int y = 10; y < 10 + c.rows; ++y) FullRowOfMarks(y, p + 1);
      EXPECT_TRUE(s->RemoveFullRows());
      Board empty = {};
      EXPECT_EQ(Rows(empty), Rows(s->blocks));
      EXPECT_EQ(c.points, s->players[p].score);
      EXPECT_EQ(c.rows, s->players[p].lines);
      EXPECT_EQ(0, s->players[1 - p].score);
      Expected e;
      if (p == 0) e.Scores(c.points, 0, c.rows, 0);
      else e.Scores(0, c.points, 0, c.rows);
      ExpectReceived(e);
    }
  }
}

TEST_F(FullRows, NoFullRowChangesNothingAndSendsNothing) {
  Start();
  FillRow(12, 3, {13});
  FillRow(27, 2, {0});
  MapFromBoard();
  Board before;
  memcpy(before, s->blocks, sizeof before);
  EXPECT_FALSE(s->RemoveFullRows());
  EXPECT_EQ(Rows(before), Rows(s->blocks));
  EXPECT_EQ(0, s->players[0].score);
  ExpectReceived(Expected{});
}

// Rows removed in a frame close up before the winner is looked for: a cell
// settled in this frame in a home row can be carried out of the home rows,
// and then no loss is declared. The far row (26) moves with the others, since
// it is emptied rather than kept.
TEST_F(FullRows, CellSettledInRow26IsCarriedOutOfTheHomeRowsBeforeTheWinnerIsLookedFor) {
  Start();
  MapFromBoard();
  for (int y : {10, 11, 12}) FullRowOfMarks(y, 1);
  s->blocks[26][3] = 6;  // settled in this frame by player 1, in player 0's home rows
  s->cmap[26][3] = 2;
  EXPECT_TRUE(s->RemoveFullRows());
  s->CheckWinner();
  EXPECT_EQ(-1, s->winner);
  EXPECT_EQ(6, s->blocks[23][3]);
  EXPECT_EQ(2, s->cmap[23][3]);
  for (int y = 24; y < kBoardRows; ++y) EXPECT_EQ(0, s->cmap[y][3]) << "row " << y;
}
