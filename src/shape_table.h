// The seven piece shapes of the game at their four angles, and the scans over
// them. The server sends a piece to its clients as type, angle and box
// position only, so the server's rules and every client's drawing read this
// one table. Plain C++ without library types: the client library, which does
// not link the server's libraries, includes it as it is.
#pragma once

#include <cstdint>

namespace shapes {

const int kTypes = 7;   // types 1..7
const int kAngles = 4;  // angles 0..3
const int kBox = 4;     // a piece's box is 4 by 4 cells

}  // namespace shapes

// [type - 1][angle][box row][box column]: 0 empty, else the type (its colour).
// Box row r and column c of a piece whose box stands at board column X, row Y
// cover board cell (X + c, Y + r).
inline constexpr std::int8_t blockgroup[shapes::kTypes][shapes::kAngles][shapes::kBox][shapes::kBox] = {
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

namespace shapes {

// A type 1..7 and an angle 0..3.
inline bool Valid(int type, int angle) { return type >= 1 && type <= kTypes && angle >= 0 && angle < kAngles; }

// Box cell (column, row) of a valid shape is filled; unchecked.
inline bool Filled(int type, int angle, int column, int row) {
  return blockgroup[type - 1][angle][row][column] != 0;
}

// Scans the box by columns or by rows, upwards or downwards, and returns the
// first column or row holding a filled cell: the shape's extent on that side.
// -1 for an invalid type or angle, and for a shape without cells.
inline int FirstFilled(int type, int angle, bool byColumn, bool downwards) {
  if (!Valid(type, angle)) return -1;
  for (int step = 0; step < kBox; ++step) {
    int outer = downwards ? kBox - 1 - step : step;
    for (int inner = 0; inner < kBox; ++inner) {
      bool filled = byColumn ? Filled(type, angle, outer, inner) : Filled(type, angle, inner, outer);
      if (filled) return outer;
    }
  }
  return -1;
}

}  // namespace shapes
