// The spectator's drawing of the game.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board_render.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

void FeedGame(GameView& view) {
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "ENEMYNICK bob");
  Feed(view, "YOURNICK alice");
  std::string cells(kBoardCells, '0');
  cells[0] = '6';                   // row 0, column 0
  cells[14 * 12 + 13] = '2';        // row 12, column 13
  Feed(view, "BLOCKMAP " + cells);
  Feed(view, "YOURBLOCK 0 5 24 7 0");   // alice holds an O at columns 6-7, rows 25-26
  Feed(view, "ENEMYBLOCK 2 0 10 6 0");  // bob's bar stands in column 1... once shot
  Feed(view, "ENEMYBLOCK 2 0 11 6 0");
  Feed(view, "YOURSLOTS 7 1 0 5 3 0 7");
  Feed(view, "YOURSCORE 225");
  Feed(view, "TIMELEFT 5999 1");
}

TEST(BoardRender, PlainDrawingPlacesCellsAndPieces) {
  GameView view;
  FeedGame(view);
  ScreenText screen;
  RenderScreen(view, RenderStyle{false}, screen);
  std::vector<std::string> lines = Lines(screen.Text());
  ASSERT_GE(lines.size(), 31u);
  // Line 2 is board row 0; each cell is two characters after " |".
  EXPECT_EQ(lines[2].substr(0, 6), " |II .");
  EXPECT_EQ(lines[2 + 12].substr(2 + 26, 2), "SS");
  EXPECT_EQ(lines[2 + 25].substr(2 + 12, 4), "<o<o");  // the held piece
  EXPECT_EQ(lines[2 + 11].substr(2 + 2, 2), "ii");     // the bar in flight
  EXPECT_EQ(lines[2 + 14].substr(2 + 2, 2), "ii");
  EXPECT_EQ(lines[2 + 15].substr(2 + 2, 2), " .");
  EXPECT_NE(lines[2].find("bob (player 1)"), std::string::npos);
  EXPECT_NE(lines[2 + 22].find("alice (player 0)"), std::string::npos);
  EXPECT_NE(lines[2 + 23].find("score 225"), std::string::npos);
  EXPECT_NE(lines[2 + 25].find("[O] T  -  J  Z "), std::string::npos);
  EXPECT_NE(screen.Text(), std::string());
  EXPECT_NE(std::string(screen.Text()).find("time left  0:59"), std::string::npos);
  EXPECT_EQ(std::string(screen.Text()).find('\x1b'), std::string::npos);
}

TEST(BoardRender, ResultAndChatAreShown) {
  GameView view;
  FeedGame(view);
  Feed(view, "CHAT <bob> gg\x07");
  Feed(view, "YOULOST");
  ScreenText screen;
  RenderScreen(view, RenderStyle{false}, screen);
  std::string text = screen.Text();
  EXPECT_NE(text.find("RESULT: bob wins"), std::string::npos);
  EXPECT_NE(text.find("<bob> gg?"), std::string::npos);  // control byte kept off the terminal
}

TEST(BoardRender, ColourDrawingUsesOneColourPerType) {
  GameView view;
  FeedGame(view);
  ScreenText screen;
  RenderScreen(view, RenderStyle{true}, screen);
  std::string text = screen.Text();
  EXPECT_NE(text.find("\x1b[30;46m  \x1b[0m"), std::string::npos);   // settled bar cell, cyan
  EXPECT_NE(text.find("\x1b[30;47m<>\x1b[0m"), std::string::npos);   // held O piece
  EXPECT_NE(text.find("\x1b[30;46m[]\x1b[0m"), std::string::npos);   // bar in flight
}

}  // namespace
