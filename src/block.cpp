/*
 * Answers questions about a piece in its box, either straight from the shared table or by scanning
 * for its first filled row or column from each side; the middles are built from those extents.
 */
#include "block.h"

bool block::IsNonzero(int b, int r, int x, int y) const { return blockgroup[b][r][y][x] != 0; }

char block::GetColour(int b, int r, int x, int y) const { return blockgroup[b][r][y][x]; }

int block::GetMinX(int type, int angle) const { return shapes::FirstFilled(type, angle, true, false); }
int block::GetMaxX(int type, int angle) const { return shapes::FirstFilled(type, angle, true, true); }
int block::GetMinY(int type, int angle) const { return shapes::FirstFilled(type, angle, false, false); }
int block::GetMaxY(int type, int angle) const { return shapes::FirstFilled(type, angle, false, true); }

int block::GetMiddleX(int type, int angle) const {
  int low = GetMinX(type, angle);
  // The division comes last and rounds down: extents 1 and 2 give 19 + 19 / 2 = 28.
  return 19 * low + (19 * (GetMaxX(type, angle) - low)) / 2;
}

int block::GetMiddleY(int type, int angle) const {
  int low = GetMinY(type, angle);
  return 19 * low + (19 * (GetMaxY(type, angle) - low)) / 2;
}

// The one instance of the shape queries that every caller shares.
block Block;
