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

namespace {

// The board text of tall line `line` (after the title and the border).
std::string BoardCells(const std::vector<std::string>& lines, int boardLine) {
  return lines[2 + boardLine].substr(2, 2 * kBoardColumns);
}

}  // namespace

// Player 1 sits at row 0: its picture turns the rows over, so that its own
// end is at the bottom, and keeps the columns, so that left stays left.
TEST(BoardRender, PlayerOneSeesTheRowsTurnedOver) {
  GameView view;
  FeedGame(view);
  ScreenText upright;
  RenderScreen(view, RenderStyle{false}, upright);
  RenderStyle seatOne;
  seatOne.color = false;
  seatOne.flipRows = true;
  seatOne.seat = 1;
  ScreenText flipped;
  RenderScreen(view, seatOne, flipped);
  std::vector<std::string> a = Lines(upright.Text());
  std::vector<std::string> b = Lines(flipped.Text());
  ASSERT_GE(b.size(), 31u);
  for (int row = 0; row < kBoardRows; ++row) EXPECT_EQ(BoardCells(b, row), BoardCells(a, kBoardRows - 1 - row)) << row;
  // The known cells: the I at row 0 column 0 now on the last line, still at the left.
  EXPECT_EQ(BoardCells(b, 27).substr(0, 2), "II");
  EXPECT_EQ(BoardCells(b, 27 - 12).substr(26, 2), "SS");
  // Player 0's panel at the top, player 1's (this screen's) at the bottom.
  EXPECT_NE(b[2].find("alice (player 0)  v shoots down"), std::string::npos) << b[2];
  EXPECT_NE(b[2 + 22].find("bob (player 1, you)  ^ shoots up"), std::string::npos) << b[2 + 22];
}

TEST(BoardRender, CompactLayoutFitsTwoRowsPerLine) {
  GameView view;
  FeedGame(view);
  Feed(view, "YOUWON");
  RenderStyle style;
  style.halfBlocks = true;
  style.keyHelp = true;
  style.seat = 0;
  style.chatDraft = "hello";
  ScreenText screen;
  RenderScreen(view, style, screen);
  std::vector<std::string> lines = Lines(screen.Text());
  EXPECT_LE(lines.size(), static_cast<std::size_t>(kCompactScreenRows));
  // Row 0 (the I, cyan) over row 1 (empty): an upper half block in cyan.
  EXPECT_EQ(lines[2].find(" |\x1b[36m\u2580\u2580\x1b[0m"), 0u) << lines[2];
  // Rows 24 and 25 hold nothing and the held O (bright white) at columns 6-7.
  EXPECT_NE(lines[2 + 12].find("\x1b[97m\u2584\u2584\x1b[0m\x1b[97m\u2584\u2584"), std::string::npos);
  std::string text = screen.Text();
  EXPECT_NE(text.find("RESULT: alice wins"), std::string::npos);
  EXPECT_NE(text.find("last game: alice won 225 : 0"), std::string::npos);
  EXPECT_NE(text.find("say: hello_"), std::string::npos);
  EXPECT_NE(text.find("q quit"), std::string::npos);
  // Every line fits 80 columns once the colour codes are taken out.
  for (const std::string& line : lines) {
    std::string shown;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
      } else if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) {
        shown += line[i];  // one column per character, not per byte
      }
    }
    EXPECT_LT(shown.size(), static_cast<std::size_t>(kScreenColumns)) << line;
  }
}

TEST(BoardRender, LayoutFollowsTheTerminalSize) {
  struct Case {
    bool color;
    bool utf8;
    int columns, rows;
    bool fits;
    bool halfBlocks;
    int needRows;
  };
  const Case cases[] = {
      {true, true, 80, 24, true, true, 24},    {true, true, 80, 31, true, false, 24},
      {true, true, 79, 40, false, false, 24},  {true, true, 80, 23, false, false, 24},
      {false, true, 80, 24, false, false, 31}, {false, true, 80, 31, true, false, 31},
      {true, false, 80, 24, false, false, 31},  // no block characters without UTF-8
  };
  for (const Case& c : cases) {
    RenderStyle style;
    style.color = c.color;
    int needColumns = 0, needRows = 0;
    EXPECT_EQ(FitStyleToTerminal(c.columns, c.rows, c.utf8, style, needColumns, needRows), c.fits)
        << c.columns << "x" << c.rows;
    if (c.fits) {
      EXPECT_EQ(style.halfBlocks, c.halfBlocks) << c.columns << "x" << c.rows;
    }
    EXPECT_EQ(needColumns, kScreenColumns);
    EXPECT_EQ(needRows, c.needRows);
  }
  ScreenText notice;
  RenderTooSmall(80, 24, true, notice);
  EXPECT_STREQ(notice.Text(), "terminal too small (need 80 \u00d7 24)");
}

TEST(BoardRender, MarksOnPiecesInPlayReadOnEveryColour) {
  GameView view;
  FeedGame(view);
  Feed(view, "ENEMYBLOCK 3 8 8 5 0");  // a J in flight: blue
  ScreenText screen;
  RenderScreen(view, RenderStyle{true}, screen);
  std::string text = screen.Text();
  EXPECT_NE(text.find("\x1b[1;97;44m[]\x1b[0m"), std::string::npos);  // white on blue
  EXPECT_EQ(text.find("\x1b[30;44m[]"), std::string::npos);          // never black on blue
}
