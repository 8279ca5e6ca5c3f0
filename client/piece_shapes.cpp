#include "piece_shapes.h"

namespace tessarin {
namespace {

// One string per type and box row; the four 4-character groups are angles
// 0..3, '#' a filled cell. Drawn this way so the table can be checked by eye.
const char* const kShapeRows[kPieceTypes][kBoxSize] = {
    {"....|.#..|.#..|.#..", "###.|##..|###.|.##.", ".#..|.#..|....|.#..", "....|....|....|...."},
    {".#..|....|.#..|....", "##..|##..|##..|##..", "#...|.##.|#...|.##.", "....|....|....|...."},
    {"#...|....|#...|....", "##..|.##.|##..|.##.", ".#..|##..|.#..|##..", "....|....|....|...."},
    {"##..|..#.|.#..|....", ".#..|###.|.#..|###.", ".#..|....|.##.|#...", "....|....|....|...."},
    {".##.|....|.#..|#...", ".#..|###.|.#..|###.", ".#..|..#.|##..|....", "....|....|....|...."},
    {".#..|....|.#..|....", ".#..|####|.#..|####", ".#..|....|.#..|....", ".#..|....|.#..|...."},
    {"....|....|....|....", ".##.|.##.|.##.|.##.", ".##.|.##.|.##.|.##.", "....|....|....|...."},
};

bool ValidShape(int type, int angle) {
  return type >= 1 && type <= kPieceTypes && angle >= 0 && angle < kPieceAngles;
}

}  // namespace

bool ShapeCellFilled(int type, int angle, int column, int row) {
  if (!ValidShape(type, angle) || column < 0 || column >= kBoxSize || row < 0 || row >= kBoxSize) {
    return false;
  }
  // Each angle group is 4 characters plus a '|' separator.
  return kShapeRows[type - 1][row][angle * (kBoxSize + 1) + column] == '#';
}

int ShapeMinColumn(int type, int angle) {
  if (!ValidShape(type, angle)) return -1;
  for (int c = 0; c < kBoxSize; ++c)
    for (int r = 0; r < kBoxSize; ++r)
      if (ShapeCellFilled(type, angle, c, r)) return c;
  return -1;
}

int ShapeMaxColumn(int type, int angle) {
  if (!ValidShape(type, angle)) return -1;
  for (int c = kBoxSize - 1; c >= 0; --c)
    for (int r = 0; r < kBoxSize; ++r)
      if (ShapeCellFilled(type, angle, c, r)) return c;
  return -1;
}

int ShapeMinRow(int type, int angle) {
  if (!ValidShape(type, angle)) return -1;
  for (int r = 0; r < kBoxSize; ++r)
    for (int c = 0; c < kBoxSize; ++c)
      if (ShapeCellFilled(type, angle, c, r)) return r;
  return -1;
}

int ShapeMaxRow(int type, int angle) {
  if (!ValidShape(type, angle)) return -1;
  for (int r = kBoxSize - 1; r >= 0; --r)
    for (int c = 0; c < kBoxSize; ++c)
      if (ShapeCellFilled(type, angle, c, r)) return r;
  return -1;
}

}  // namespace tessarin
