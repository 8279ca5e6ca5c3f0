#include "block.h"

const Sint8 blockgroup[7][4][4][4] = {
    {  // type 1
        {{0, 0, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 1, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},  // angle 2
        {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 2
        {{0, 2, 0, 0}, {2, 2, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 0, 0, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 2, 0, 0}, {2, 2, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}},  // angle 2
        {{0, 0, 0, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 3
        {{3, 0, 0, 0}, {3, 3, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 0, 0, 0}, {0, 3, 3, 0}, {3, 3, 0, 0}, {0, 0, 0, 0}},  // angle 1
        {{3, 0, 0, 0}, {3, 3, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}},  // angle 2
        {{0, 0, 0, 0}, {0, 3, 3, 0}, {3, 3, 0, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 4
        {{4, 4, 0, 0}, {0, 4, 0, 0}, {0, 4, 0, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 0, 4, 0}, {4, 4, 4, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 4, 0, 0}, {0, 4, 0, 0}, {0, 4, 4, 0}, {0, 0, 0, 0}},  // angle 2
        {{0, 0, 0, 0}, {4, 4, 4, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 5
        {{0, 5, 5, 0}, {0, 5, 0, 0}, {0, 5, 0, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 0, 0, 0}, {5, 5, 5, 0}, {0, 0, 5, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 5, 0, 0}, {0, 5, 0, 0}, {5, 5, 0, 0}, {0, 0, 0, 0}},  // angle 2
        {{5, 0, 0, 0}, {5, 5, 5, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 6
        {{0, 6, 0, 0}, {0, 6, 0, 0}, {0, 6, 0, 0}, {0, 6, 0, 0}},  // angle 0
        {{0, 0, 0, 0}, {6, 6, 6, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 6, 0, 0}, {0, 6, 0, 0}, {0, 6, 0, 0}, {0, 6, 0, 0}},  // angle 2
        {{0, 0, 0, 0}, {6, 6, 6, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},  // angle 3
    },
    {  // type 7
        {{0, 0, 0, 0}, {0, 7, 7, 0}, {0, 7, 7, 0}, {0, 0, 0, 0}},  // angle 0
        {{0, 0, 0, 0}, {0, 7, 7, 0}, {0, 7, 7, 0}, {0, 0, 0, 0}},  // angle 1
        {{0, 0, 0, 0}, {0, 7, 7, 0}, {0, 7, 7, 0}, {0, 0, 0, 0}},  // angle 2
        {{0, 0, 0, 0}, {0, 7, 7, 0}, {0, 7, 7, 0}, {0, 0, 0, 0}},  // angle 3
    },
};

namespace {

bool Valid(int type, int angle) { return type >= 1 && type <= 7 && angle >= 0 && angle <= 3; }

bool Filled(int type, int angle, int column, int row) {
  return blockgroup[type - 1][angle][row][column] != 0;
}

// Scans the box along `outer` (columns or rows, upwards or downwards) and
// returns the first outer index holding a filled cell; -1 when none.
int FirstFilled(int type, int angle, bool byColumn, bool downwards) {
  if (!Valid(type, angle)) return -1;
  for (int step = 0; step < 4; ++step) {
    int outer = downwards ? 3 - step : step;
    for (int inner = 0; inner < 4; ++inner) {
      bool filled = byColumn ? Filled(type, angle, outer, inner) : Filled(type, angle, inner, outer);
      if (filled) return outer;
    }
  }
  return -1;
}

}  // namespace

bool block::IsNonzero(int b, int r, int x, int y) const { return blockgroup[b][r][y][x] != 0; }

char block::GetColour(int b, int r, int x, int y) const { return blockgroup[b][r][y][x]; }

int block::GetMinX(int type, int angle) const { return FirstFilled(type, angle, true, false); }
int block::GetMaxX(int type, int angle) const { return FirstFilled(type, angle, true, true); }
int block::GetMinY(int type, int angle) const { return FirstFilled(type, angle, false, false); }
int block::GetMaxY(int type, int angle) const { return FirstFilled(type, angle, false, true); }

int block::GetMiddleX(int type, int angle) const {
  int low = GetMinX(type, angle);
  return 19 * low + (19 * (GetMaxX(type, angle) - low)) / 2;
}

int block::GetMiddleY(int type, int angle) const {
  int low = GetMinY(type, angle);
  return 19 * low + (19 * (GetMaxY(type, angle) - low)) / 2;
}

// The one instance of the shape queries that every caller shares.
block Block;
