// The shape table the tools draw and plan with.
#include <gtest/gtest.h>

#include "piece_shapes.h"

using namespace tessarin;

// Walks the whole 4 by 4 box for the seven types at four angles, 28 shapes in all. The count
// catches a table entry that lost or gained a cell, but not one with a cell in the wrong place;
// the next test pins some positions.
TEST(PieceShapes, EveryShapeHasFourCellsAtEveryAngle) {
  for (int type = 1; type <= 7; ++type) {
    for (int angle = 0; angle < 4; ++angle) {
      int filled = 0;
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) filled += ShapeCellFilled(type, angle, c, r) ? 1 : 0;
      EXPECT_EQ(filled, 4) << "type " << type << " angle " << angle;
    }
  }
}

TEST(PieceShapes, KnownCellsAndExtents) {
  EXPECT_TRUE(ShapeCellFilled(1, 0, 1, 1));
  EXPECT_FALSE(ShapeCellFilled(1, 0, 0, 0));
  EXPECT_TRUE(ShapeCellFilled(6, 1, 3, 1));  // the long piece lying down
  EXPECT_EQ(ShapeMinColumn(6, 1), 0);
  EXPECT_EQ(ShapeMaxColumn(6, 1), 3);
  // Lying down, the long piece fills one row, so its lowest and highest row are both 1; upright it
  // spans rows 0 to 3.
  EXPECT_EQ(ShapeMinRow(6, 1), 1);
  EXPECT_EQ(ShapeMaxRow(6, 1), 1);
  EXPECT_EQ(ShapeMinRow(6, 0), 0);
  EXPECT_EQ(ShapeMaxRow(6, 0), 3);
  // The square keeps these extents at all four angles, so turning it does not shift it.
  for (int angle = 0; angle < 4; ++angle) {
    EXPECT_EQ(ShapeMinColumn(7, angle), 1);
    EXPECT_EQ(ShapeMaxRow(7, angle), 2);
  }
  // Type 3 at angle 0 covers box cells (0,0), (0,1), (1,1), (1,2).
  EXPECT_TRUE(ShapeCellFilled(3, 0, 0, 0));
  EXPECT_TRUE(ShapeCellFilled(3, 0, 0, 1));
  EXPECT_TRUE(ShapeCellFilled(3, 0, 1, 1));
  EXPECT_TRUE(ShapeCellFilled(3, 0, 1, 2));
}

TEST(PieceShapes, OutOfRangeQueriesAnswerNothing) {
  EXPECT_FALSE(ShapeCellFilled(0, 0, 1, 1));
  EXPECT_FALSE(ShapeCellFilled(8, 0, 1, 1));
  EXPECT_FALSE(ShapeCellFilled(1, 4, 1, 1));
  EXPECT_FALSE(ShapeCellFilled(1, 0, 4, 1));
  EXPECT_FALSE(ShapeCellFilled(1, 0, 1, -1));
  // Extents answer -1 here because 0 is a real column or row of the box.
  EXPECT_EQ(ShapeMinColumn(0, 0), -1);
  EXPECT_EQ(ShapeMaxRow(8, 1), -1);
  EXPECT_EQ(ShapeMinRow(3, 4), -1);
}
