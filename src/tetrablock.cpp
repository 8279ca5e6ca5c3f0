/*
 * Turns a piece's type, angle and box position into board cells, and tests or writes those cells.
 * Filled is the one place that reads the shape table; the wall, collision, extent and settling
 * code all walk the 4x4 box through it. Moves change only x, after a wall test, and the board is
 * written only by SetBlock and Fossilize.
 */
#include "tetrablock.h"

#include "block.h"

tetrablock::tetrablock(int x, int y, int type, Sint8* blockmap)
    : dropspeed(0), dropdirection(0), droptimer(0), x(x), y(y), type(type), angle(0),
      blockmap(blockmap), falling(false), inuse(true) {}

tetrablock::tetrablock(Sint8* blockmap)
    : dropspeed(0), dropdirection(0), droptimer(0), x(0), y(0), type(1), angle(0),
      blockmap(blockmap) {}

tetrablock::tetrablock()
    : dropspeed(0), dropdirection(0), droptimer(0), x(0), y(0), type(1), angle(0) {}

void tetrablock::SetSpeed(int speed, int direction) {
  dropspeed = speed;
  dropdirection = direction;
  droptimer = speed;
  falling = true;
}

Sint8 tetrablock::GetBlock(int column, int row) const {
  // Cells lie row by row and the index is not range-checked: column 14 of row 2 gives 42, which is
  // column 0 of row 3.
  return blockmap[kBoardColumns * row + column];
}

void tetrablock::SetBlock(int column, int row, char c) {
  blockmap[kBoardColumns * row + column] = static_cast<Sint8>(c);
}

bool tetrablock::Filled(int column, int row) const {
  // Types count from 1, the shape table from 0.
  return Block.IsNonzero(type - 1, angle, column, row);
}

int tetrablock::CollideHorizontalWalls(int column, int /*row*/) const {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      if (!Filled(c, r)) continue;
      if (column + c < 0) return 1;
      if (column + c >= kBoardColumns) return 2;
    }
  return 0;
}

bool tetrablock::CollideBlocks(int column, int row) const {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      if (!Filled(c, r)) continue;
      int boardRow = row + r;
      if (boardRow < 0 || boardRow >= kBoardRows) return true;
      // Pieces in play stay inside the walls; a cell beyond them is never read.
      int boardColumn = column + c;
      if (boardColumn < 0 || boardColumn >= kBoardColumns) return true;
      if (GetBlock(boardColumn, boardRow) > 0) return true;
    }
  return false;
}

int tetrablock::GetMinY() const {
  // The first row with a filled cell decides: y = 24 with box row 0 empty and row 1 filled gives
  // 25.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (Filled(c, r)) return y + r;
  return -1;
}

int tetrablock::GetMaxY() const {
  for (int r = 3; r >= 0; --r)
    for (int c = 0; c < 4; ++c)
      if (Filled(c, r)) return y + r;
  return -1;
}

bool tetrablock::MoveLeft() {
  // Only the walls are tested here; settled cells need a CollideBlocks call.
  if (CollideHorizontalWalls(x - 1, y) != 0) return false;
  --x;
  return true;
}

bool tetrablock::MoveRight() {
  if (CollideHorizontalWalls(x + 1, y) != 0) return false;
  ++x;
  return true;
}

// A filled cell's colour is the piece's type, so settling writes the type.
void tetrablock::Fossilize() { Fossilize(blockmap, type); }

void tetrablock::Fossilize(Sint8* bmap, int value) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      if (!Filled(c, r)) continue;
      int column = x + c, row = y + r;
      // Cells off the board are skipped one by one, so the rest of the piece is still written.
      if (column < 0 || column >= kBoardColumns || row < 0 || row >= kBoardRows) continue;
      bmap[kBoardColumns * row + column] = static_cast<Sint8>(value);
    }
}
