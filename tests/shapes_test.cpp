// The seven piece shapes: the table against the drawing the clients work
// from, its properties, and the queries of `block`.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>

#include "block.h"

namespace {

// Every shape at its four angles, '#' for a filled cell. Each four-character
// group is one row of the 4x4 box, columns 0 to 3 from left to right.
const char kDrawing[] =
    "| type | row | angle 0 | angle 1 | angle 2 | angle 3 |\n"
    "|---|---|---|---|---|---|\n"
    "| 1 | 0 | .... | .#.. | .#.. | .#.. |\n"
    "|  | 1 | ###. | ##.. | ###. | .##. |\n"
    "|  | 2 | .#.. | .#.. | .... | .#.. |\n"
    "|  | 3 | .... | .... | .... | .... |\n"
    "| 2 | 0 | .#.. | .... | .#.. | .... |\n"
    "|  | 1 | ##.. | ##.. | ##.. | ##.. |\n"
    "|  | 2 | #... | .##. | #... | .##. |\n"
    "|  | 3 | .... | .... | .... | .... |\n"
    "| 3 | 0 | #... | .... | #... | .... |\n"
    "|  | 1 | ##.. | .##. | ##.. | .##. |\n"
    "|  | 2 | .#.. | ##.. | .#.. | ##.. |\n"
    "|  | 3 | .... | .... | .... | .... |\n"
    "| 4 | 0 | ##.. | ..#. | .#.. | .... |\n"
    "|  | 1 | .#.. | ###. | .#.. | ###. |\n"
    "|  | 2 | .#.. | .... | .##. | #... |\n"
    "|  | 3 | .... | .... | .... | .... |\n"
    "| 5 | 0 | .##. | .... | .#.. | #... |\n"
    "|  | 1 | .#.. | ###. | .#.. | ###. |\n"
    "|  | 2 | .#.. | ..#. | ##.. | .... |\n"
    "|  | 3 | .... | .... | .... | .... |\n"
    "| 6 | 0 | .#.. | .... | .#.. | .... |\n"
    "|  | 1 | .#.. | #### | .#.. | #### |\n"
    "|  | 2 | .#.. | .... | .#.. | .... |\n"
    "|  | 3 | .#.. | .... | .#.. | .... |\n"
    "| 7 | 0 | .... | .... | .... | .... |\n"
    "|  | 1 | .##. | .##. | .##. | .##. |\n"
    "|  | 2 | .##. | .##. | .##. | .##. |\n"
    "|  | 3 | .... | .... | .... | .... |\n";

// drawn[type - 1][angle][row] is the four-character picture of that box row.
using drawing = std::vector<std::vector<std::vector<std::string>>>;

// Turns the table text into drawn[type - 1][angle][row]. Each line holds one box row at all four
// angles, so four consecutive lines complete a type.
drawing ReadDrawing() {
  drawing shapes(7, std::vector<std::vector<std::string>>(4, std::vector<std::string>(4)));
  std::istringstream lines(kDrawing);
  std::string line;
  std::getline(lines, line);  // heading
  std::getline(lines, line);  // rule
  // Kept across lines, because only the row 0 line of a type names it; the three lines after it
  // leave that cell blank.
  int type = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    // Dropping the leading '|' makes the type cell index 0; otherwise an empty cell would come
    // first and shift the rest. The closing '|' adds no cell, so a line gives six: type, row, then
    // angles 0 to 3.
    std::istringstream cellStream(line.substr(1));
    for (std::string cell; std::getline(cellStream, cell, '|');) {
      size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    if (!cells[0].empty()) type = std::stoi(cells[0]);
    int row = std::stoi(cells[1]);
    for (int angle = 0; angle < 4; ++angle) shapes[type - 1][angle][row] = cells[2 + angle];
  }
  return shapes;
}

int FilledCells(int b, int angle) {
  int count = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      if (blockgroup[b][angle][row][column] != 0) ++count;
  return count;
}

// Compares the whole 4x4 box, position included: the same outline moved by one row or column
// counts as a different orientation.
bool SameOrientation(int b, int a1, int a2) {
  return memcmp(blockgroup[b][a1], blockgroup[b][a2], sizeof blockgroup[b][a1]) == 0;
}

}  // namespace

TEST(Shapes, TableIsTheDrawingCellForCell) {
  drawing drawn = ReadDrawing();
  for (int b = 0; b < 7; ++b)
    for (int angle = 0; angle < 4; ++angle)
      for (int row = 0; row < 4; ++row) {
        std::string picture;
        for (int column = 0; column < 4; ++column) {
          Sint8 cell = blockgroup[b][angle][row][column];
          // A filled cell holds its type number, b + 1, so the bar is stored as 6s. The picture
          // below turns any nonzero value into '#', so a wrong number would show up only here.
          EXPECT_TRUE(cell == 0 || cell == b + 1)
              << "type " << b + 1 << " angle " << angle << " row " << row << " column " << column
              << " holds " << int(cell);
          picture += cell != 0 ? '#' : '.';
        }
        EXPECT_EQ(drawn[b][angle][row], picture) << "type " << b + 1 << " angle " << angle << " row " << row;
      }
}

TEST(Shapes, EveryShapeAtEveryAngleHasFourCells) {
  for (int b = 0; b < 7; ++b)
    for (int angle = 0; angle < 4; ++angle) EXPECT_EQ(4, FilledCells(b, angle)) << b + 1 << "/" << angle;
}

TEST(Shapes, WhichAnglesRepeat) {
  for (int type : {2, 3, 6}) {
    int b = type - 1;
    EXPECT_TRUE(SameOrientation(b, 0, 2)) << type;
    EXPECT_TRUE(SameOrientation(b, 1, 3)) << type;
    EXPECT_FALSE(SameOrientation(b, 0, 1)) << type;
  }
  for (int angle = 1; angle < 4; ++angle) EXPECT_TRUE(SameOrientation(6, 0, angle));
  for (int type : {1, 4, 5}) {
    std::set<std::string> distinct;
    // The length 16 is passed because the box contains zero bytes: built as a C string, type 1 at
    // angle 0 would end at its first cell and come out empty.
    for (int angle = 0; angle < 4; ++angle)
      distinct.insert(std::string(reinterpret_cast<const char*>(blockgroup[type - 1][angle]), 16));
    EXPECT_EQ(4u, distinct.size()) << type;
  }
}

TEST(Shapes, OnlyTheBarReachesBoxRowThreeOrColumnThree) {
  for (int b = 0; b < 7; ++b)
    for (int angle = 0; angle < 4; ++angle) {
      bool row3 = false, column3 = false;
      for (int i = 0; i < 4; ++i) {
        row3 = row3 || blockgroup[b][angle][3][i] != 0;
        column3 = column3 || blockgroup[b][angle][i][3] != 0;
      }
      // Even angles stand the bar in column 1, odd angles lay it in row 1. For the other six types
      // both flags are false, so the comparisons below also demand that row 3 and column 3 stay
      // empty.
      bool upright = b == 5 && angle % 2 == 0;
      bool lying = b == 5 && angle % 2 == 1;
      EXPECT_EQ(upright, row3) << "type " << b + 1 << " angle " << angle;
      EXPECT_EQ(lying, column3) << "type " << b + 1 << " angle " << angle;
    }
}

TEST(ShapeQueries, CellQueriesTakeTypeMinusOneAndColumnBeforeRow) {
  EXPECT_TRUE(Block.IsNonzero(0, 0, 1, 1));
  EXPECT_FALSE(Block.IsNonzero(0, 0, 0, 0));
  EXPECT_EQ(6, Block.GetColour(5, 1, 3, 1));
  EXPECT_EQ(0, Block.GetColour(5, 1, 1, 3));  // row 3 of the lying bar is empty
  // Type 4 at angle 1: "..#." then "###.": column 2 of row 0 is filled.
  EXPECT_TRUE(Block.IsNonzero(3, 1, 2, 0));
  // The same two coordinates exchanged: column 0 of row 2 is empty, so a query that mixed up x and
  // y would fail both here and in the check above.
  EXPECT_FALSE(Block.IsNonzero(3, 1, 0, 2));
  for (int b = 0; b < 7; ++b)
    for (int angle = 0; angle < 4; ++angle)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(blockgroup[b][angle][y][x] != 0, Block.IsNonzero(b, angle, x, y));
          EXPECT_EQ(blockgroup[b][angle][y][x], Block.GetColour(b, angle, x, y));
        }
}

// These queries take the type itself, 1 to 7, unlike the cell queries above, which take type - 1.
// The extents are inclusive box indices of the first and last column or row with a filled cell.
TEST(ShapeQueries, ExtentsOfTheBoxThatHoldCells) {
  EXPECT_EQ(0, Block.GetMinX(6, 1));
  EXPECT_EQ(3, Block.GetMaxX(6, 1));
  EXPECT_EQ(1, Block.GetMinY(6, 1));
  EXPECT_EQ(1, Block.GetMaxY(6, 1));
  EXPECT_EQ(0, Block.GetMinY(6, 0));
  EXPECT_EQ(3, Block.GetMaxY(6, 0));
  EXPECT_EQ(1, Block.GetMinX(6, 0));
  EXPECT_EQ(1, Block.GetMaxX(6, 0));
  for (int angle = 0; angle < 4; ++angle) {
    EXPECT_EQ(1, Block.GetMinX(7, angle));
    EXPECT_EQ(1, Block.GetMinY(7, angle));
    EXPECT_EQ(2, Block.GetMaxX(7, angle));
    EXPECT_EQ(2, Block.GetMaxY(7, angle));
  }
  // Type 1 at angle 0: "...." "###." ".#..": columns 0..2, rows 1..2.
  EXPECT_EQ(0, Block.GetMinX(1, 0));
  EXPECT_EQ(2, Block.GetMaxX(1, 0));
  EXPECT_EQ(1, Block.GetMinY(1, 0));
  EXPECT_EQ(2, Block.GetMaxY(1, 0));
  // Type 5 at angle 0: ".##." ".#.." ".#..": columns 1..2, rows 0..2.
  EXPECT_EQ(1, Block.GetMinX(5, 0));
  EXPECT_EQ(2, Block.GetMaxX(5, 0));
  EXPECT_EQ(0, Block.GetMinY(5, 0));
  EXPECT_EQ(2, Block.GetMaxY(5, 0));
}

// Each value equals 19 * (min + max) / 2 in integer arithmetic: rows 0 and 1 give 19 / 2 = 9,
// columns 1 and 2 give 57 / 2 = 28.
TEST(ShapeQueries, MiddlesInNineteenthsOfACell) {
  EXPECT_EQ(19, Block.GetMiddleX(1, 0));  // extents 0 and 2
  EXPECT_EQ(28, Block.GetMiddleX(6, 1));  // 19 * 3 / 2 truncated
  EXPECT_EQ(28, Block.GetMiddleX(7, 0));  // 19 + 9
  EXPECT_EQ(9, Block.GetMiddleY(1, 2));   // rows 0..1
  // With min and max both 1 this is 19 * 2 / 2 = 19: the offset of the row itself, without a
  // further half cell.
  EXPECT_EQ(19, Block.GetMiddleY(6, 1));  // one row, row 1
  EXPECT_EQ(28, Block.GetMiddleY(6, 0));
}

// Valid types are 1 to 7 and valid angles 0 to 3; most cases step just outside one of these
// bounds.
TEST(ShapeQueries, TypesAndAnglesOutsideTheTableGiveMinusOne) {
  EXPECT_EQ(-1, Block.GetMinX(0, 0));
  EXPECT_EQ(-1, Block.GetMaxY(8, 1));
  EXPECT_EQ(-1, Block.GetMinY(3, 4));
  EXPECT_EQ(-1, Block.GetMaxX(1, -1));
  EXPECT_EQ(-1, Block.GetMinX(-3, 0));
  // Both extents are -1 here, so the middle comes out as 19 * (-1 + -1) / 2 = -19. A caller
  // testing a middle for -1 would miss an invalid type or angle.
  EXPECT_EQ(-19, Block.GetMiddleX(0, 0));
  EXPECT_EQ(-19, Block.GetMiddleY(7, 4));
}
