// The seven piece shapes of the game, each at four angles, as 4x4 boxes.
// The server sends a piece as box position, type and angle only, so a client
// must know exactly which cells of the box each shape fills: these queries
// read the server's own table (shape_table.h).
#pragma once

#include "shape_table.h"

namespace tessarin {

constexpr int kPieceTypes = shapes::kTypes;    // types 1..7
constexpr int kPieceAngles = shapes::kAngles;  // angles 0..3
constexpr int kBoxSize = shapes::kBox;

// True when box cell (column, row) of the given type (1..7) and angle (0..3)
// is filled. Any argument out of range answers false.
bool ShapeCellFilled(int type, int angle, int column, int row);

// Smallest/largest filled box column or row of a shape; -1 for an invalid
// type or angle.
int ShapeMinColumn(int type, int angle);
int ShapeMaxColumn(int type, int angle);
int ShapeMinRow(int type, int angle);
int ShapeMaxRow(int type, int angle);

}  // namespace tessarin
