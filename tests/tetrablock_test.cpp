// The piece in play on the shared board: walls, settled cells, its extent in
// rows, and settling into the board or another map of the same layout.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tetrablock.h"

namespace {

class board {
 public:
  Sint8 cells[kBoardRows][kBoardColumns];
  board() { memset(cells, 0, sizeof cells); }
  Sint8* map() { return &cells[0][0]; }
  // (column, row) of every cell that is not 0.
  std::vector<std::pair<int, int>> Occupied() const {
    std::vector<std::pair<int, int>> found;
    for (int x = 0; x < kBoardColumns; ++x)
      for (int y = 0; y < kBoardRows; ++y)
        if (cells[y][x] != 0) found.emplace_back(x, y);
    return found;
  }
};

using cells = std::vector<std::pair<int, int>>;

tetrablock Piece(board& b, int x, int y, int type, int angle) {
  tetrablock piece(x, y, type, b.map());
  piece.SetAngle(angle);
  return piece;
}

}  // namespace

TEST(Piece, FullConstructorPlacesAnUnlaunchedPieceAtAngleZero) {
  board b;
  tetrablock piece(5, 24, 3, b.map());
  EXPECT_EQ(5, piece.GetX());
  EXPECT_EQ(24, piece.GetY());
  EXPECT_EQ(3, piece.GetType());
  EXPECT_EQ(0, piece.GetAngle());
  EXPECT_FALSE(piece.Launched());
  EXPECT_TRUE(piece.IsUsed());
  tetrablock boardOnly(b.map());
  EXPECT_FALSE(boardOnly.IsUsed());
  EXPECT_FALSE(boardOnly.Launched());
  piece.SetUsed(false);
  EXPECT_FALSE(piece.IsUsed());
}

TEST(Piece, AccessorsStoreWithoutChecks) {
  board b;
  tetrablock piece(0, 0, 1, b.map());
  piece.SetX(-1);
  piece.SetY(27);
  piece.SetType(6);
  piece.SetAngle(3);
  EXPECT_EQ(-1, piece.GetX());
  EXPECT_EQ(27, piece.GetY());
  EXPECT_EQ(6, piece.GetType());
  EXPECT_EQ(3, piece.GetAngle());
}

TEST(Piece, LaunchSetsSpeedDirectionAndTimer) {
  board b;
  tetrablock piece(5, 24, 2, b.map());
  piece.SetSpeed(40, -1);
  EXPECT_TRUE(piece.Launched());
  EXPECT_EQ(40, piece.droptimer);
  EXPECT_EQ(40, piece.dropspeed);
  EXPECT_EQ(-1, piece.dropdirection);
}

TEST(Piece, BoardCellsAreReadAndWrittenRowAfterRow) {
  board b;
  tetrablock piece(0, 0, 1, b.map());
  piece.SetBlock(13, 0, 5);
  piece.SetBlock(0, 1, 2);
  piece.SetBlock(13, 27, 7);
  EXPECT_EQ(5, b.map()[13]);
  EXPECT_EQ(2, b.map()[14]);
  EXPECT_EQ(7, b.map()[14 * 27 + 13]);
  EXPECT_EQ(5, piece.GetBlock(13, 0));
  EXPECT_EQ(7, piece.GetBlock(13, 27));
  EXPECT_EQ(0, piece.GetBlock(1, 1));
}

TEST(Piece, HorizontalWalls) {
  board b;
  struct example {
    int type, angle, x, expected;
  };
  const example examples[] = {
      {6, 1, 10, 0}, {6, 1, 11, 2}, {6, 1, -1, 1}, {6, 1, 0, 0},   // lying bar
      {6, 0, -1, 0}, {6, 0, -2, 1}, {6, 0, 12, 0}, {6, 0, 13, 2},  // upright bar in box column 1
      {7, 0, -1, 0}, {7, 0, -2, 1}, {7, 0, 11, 0}, {7, 0, 12, 2},
      {1, 0, 0, 0},  {1, 0, -1, 1}, {1, 0, 11, 0}, {1, 0, 12, 2},
      {6, 1, -40, 1}, {6, 1, 40, 2},
  };
  for (const example& e : examples) {
    tetrablock piece = Piece(b, 0, 0, e.type, e.angle);
    for (int y : {-5, 0, 30})  // the row takes no part
      EXPECT_EQ(e.expected, piece.CollideHorizontalWalls(e.x, y))
          << "type " << e.type << " angle " << e.angle << " at column " << e.x;
  }
}

TEST(Piece, MovesSidewaysOnlyWithinTheWalls) {
  board b;
  tetrablock piece = Piece(b, 10, 5, 6, 1);  // lying bar, columns 10..13
  EXPECT_FALSE(piece.MoveRight());
  EXPECT_EQ(10, piece.GetX());
  EXPECT_TRUE(piece.MoveLeft());
  EXPECT_EQ(9, piece.GetX());
  tetrablock upright = Piece(b, -1, 5, 6, 0);  // bar in column 0
  EXPECT_FALSE(upright.MoveLeft());
  EXPECT_EQ(-1, upright.GetX());
  EXPECT_TRUE(upright.MoveRight());
  EXPECT_EQ(0, upright.GetX());
}

TEST(Piece, RowEndsOfTheBoardBlock) {
  board b;
  tetrablock square = Piece(b, 5, 0, 7, 0);  // filled box rows 1 and 2
  EXPECT_FALSE(square.CollideBlocks(5, -1));
  EXPECT_FALSE(square.CollideBlocks(5, 25));
  EXPECT_TRUE(square.CollideBlocks(5, -2));
  EXPECT_TRUE(square.CollideBlocks(5, 26));
  tetrablock bar = Piece(b, 5, 0, 6, 0);  // box rows 0..3
  EXPECT_FALSE(bar.CollideBlocks(5, 0));
  EXPECT_FALSE(bar.CollideBlocks(5, 24));
  EXPECT_TRUE(bar.CollideBlocks(5, -1));
  EXPECT_TRUE(bar.CollideBlocks(5, 25));
}

TEST(Piece, SettledCellsBlockOnlyWhereAFilledCellMeetsThem) {
  board b;
  tetrablock square = Piece(b, 5, 10, 7, 0);  // cells (6..7, 11..12)
  for (int colour = 1; colour <= 7; ++colour) {
    b.cells[12][7] = static_cast<Sint8>(colour);
    EXPECT_TRUE(square.CollideBlocks(5, 10)) << colour;
  }
  b.cells[12][7] = 0;
  // Side by side, above and below, and in the empty corners of the box.
  b.cells[11][5] = 3;
  b.cells[12][8] = 3;
  b.cells[10][6] = 3;
  b.cells[13][7] = 3;
  b.cells[10][5] = 3;
  b.cells[13][8] = 3;
  EXPECT_FALSE(square.CollideBlocks(5, 10));
  // One row further down the cell below is met.
  EXPECT_TRUE(square.CollideBlocks(5, 11));
  // The columns come from the arguments, not from the piece's own position.
  EXPECT_TRUE(square.CollideBlocks(4, 10));  // column 5 now covered: (5, 11)
}

TEST(Piece, CollideBlocksNeverReadsBeyondTheBoard) {
  board b;
  // A piece partly outside the walls counts as blocked rather than reading
  // a neighbouring row or memory outside the board.
  tetrablock bar = Piece(b, 11, 27, 6, 1);  // lying bar, row 28
  EXPECT_TRUE(bar.CollideBlocks(11, 26));   // row 27, columns 11..14
  EXPECT_FALSE(bar.CollideBlocks(10, 26));
}

TEST(Piece, RowExtentOnTheBoard) {
  board b;
  tetrablock square = Piece(b, 5, 5, 7, 0);
  EXPECT_EQ(6, square.GetMinY());
  EXPECT_EQ(7, square.GetMaxY());
  tetrablock bar = Piece(b, 5, 24, 6, 0);
  EXPECT_EQ(24, bar.GetMinY());
  EXPECT_EQ(27, bar.GetMaxY());
  tetrablock lying = Piece(b, 5, -1, 6, 1);
  EXPECT_EQ(0, lying.GetMinY());
  EXPECT_EQ(0, lying.GetMaxY());
  tetrablock t = Piece(b, 5, 0, 1, 2);  // ".#.." "###.": rows 0..1
  EXPECT_EQ(0, t.GetMinY());
  EXPECT_EQ(1, t.GetMaxY());
}

TEST(Piece, FossilizeWritesTheColourIntoTheCoveredCellsOnly) {
  board b;
  tetrablock piece = Piece(b, 5, 10, 3, 0);
  piece.Fossilize();
  EXPECT_EQ((cells{{5, 10}, {5, 11}, {6, 11}, {6, 12}}), b.Occupied());
  for (auto cell : b.Occupied()) EXPECT_EQ(3, b.cells[cell.second][cell.first]);
  EXPECT_EQ(5, piece.GetX());
  EXPECT_EQ(10, piece.GetY());
  EXPECT_EQ(3, piece.GetType());
  EXPECT_EQ(0, piece.GetAngle());
}

TEST(Piece, FossilizeIntoAnotherMapLeavesTheBoardAlone) {
  board b, marks;
  tetrablock piece = Piece(b, 5, 10, 3, 0);
  piece.Fossilize(marks.map(), 2);
  EXPECT_EQ((cells{{5, 10}, {5, 11}, {6, 11}, {6, 12}}), marks.Occupied());
  for (auto cell : marks.Occupied()) EXPECT_EQ(2, marks.cells[cell.second][cell.first]);
  EXPECT_TRUE(b.Occupied().empty());
}

TEST(Piece, FossilizeSkipsCellsOutsideTheBoard) {
  board b;
  // Canaries around the board show that nothing is written outside it.
  struct guarded {
    Sint8 before[64];
    Sint8 cells[kBoardRows][kBoardColumns];
    Sint8 after[64];
  } g;
  memset(&g, 0, sizeof g);
  tetrablock top(5, -2, 6, &g.cells[0][0]);  // upright bar over rows -2..1
  top.Fossilize();
  tetrablock bottom(11, 27, 6, &g.cells[0][0]);  // lying bar on row 28
  bottom.SetAngle(1);
  bottom.Fossilize();
  tetrablock right(11, 20, 6, &g.cells[0][0]);  // lying bar over columns 11..14 of row 21
  right.SetAngle(1);
  right.Fossilize();
  for (Sint8 v : g.before) EXPECT_EQ(0, v);
  for (Sint8 v : g.after) EXPECT_EQ(0, v);
  int written = 0;
  for (auto& row : g.cells)
    for (Sint8 v : row) written += v != 0;
  EXPECT_EQ(2 + 3, written);  // rows 0..1 of the top bar, columns 11..13 of row 21
  EXPECT_EQ(6, g.cells[0][6]);
  EXPECT_EQ(6, g.cells[1][6]);
  EXPECT_EQ(6, g.cells[21][13]);
  EXPECT_EQ(0, g.cells[22][0]);  // column 14 of row 21 did not wrap into row 22
}
