// The server's queries over the piece shapes (the table itself, shared with
// the clients, is in shape_table.h).
#pragma once

#include "shape_table.h"

class block {
 public:
  // b is type - 1, r the angle, x the box column, y the box row; unchecked.
  bool IsNonzero(int b, int r, int x, int y) const;
  char GetColour(int b, int r, int x, int y) const;
  // Extents of a shape in its box; type 1..7, angle 0..3, else -1.
  int GetMinX(int type, int angle) const;
  int GetMaxX(int type, int angle) const;
  int GetMinY(int type, int angle) const;
  int GetMaxY(int type, int angle) const;
  // Middle of a shape in units of which one box cell spans 19.
  int GetMiddleX(int type, int angle) const;
  int GetMiddleY(int type, int angle) const;
};

extern block Block;
