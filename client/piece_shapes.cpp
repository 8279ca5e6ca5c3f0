#include "piece_shapes.h"

namespace tessarin {

bool ShapeCellFilled(int type, int angle, int column, int row) {
  // Tools ask about cells around a piece too; outside the box nothing is filled.
  if (!shapes::Valid(type, angle) || column < 0 || column >= kBoxSize || row < 0 || row >= kBoxSize) {
    return false;
  }
  return shapes::Filled(type, angle, column, row);
}

int ShapeMinColumn(int type, int angle) { return shapes::FirstFilled(type, angle, true, false); }
int ShapeMaxColumn(int type, int angle) { return shapes::FirstFilled(type, angle, true, true); }
int ShapeMinRow(int type, int angle) { return shapes::FirstFilled(type, angle, false, false); }
int ShapeMaxRow(int type, int angle) { return shapes::FirstFilled(type, angle, false, true); }

}  // namespace tessarin
