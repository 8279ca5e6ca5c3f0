// The drawing of the game, read cell by cell from the grid the renderer fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_render.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

// A game seen by the spectator (player 0, alice, at the bottom): a settled I
// cell at row 0 column 0, a settled Z cell at row 12 column 13, alice's held O
// at columns 6-7, rows 25-26, bob's I in flight in column 1, rows 11-14.
void FeedGame(GameView& view) {
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "ENEMYNICK bob");
  Feed(view, "YOURNICK alice");
  std::string cells(kBoardCells, '0');
  cells[0] = '6';             // row 0, column 0
  cells[14 * 12 + 13] = '2';  // row 12, column 13
  Feed(view, "BLOCKMAP " + cells);
  Feed(view, "YOURBLOCK 0 5 24 7 0");   // alice holds an O at columns 6-7, rows 25-26
  Feed(view, "ENEMYBLOCK 2 0 10 6 0");  // bob's bar stands in column 1... once shot
  Feed(view, "ENEMYBLOCK 2 0 11 6 0");
  Feed(view, "ENEMYBLOCK 0 5 0 4 1");   // bob holds an L at his end
  Feed(view, "YOURSLOTS 7 1 0 5 3 0 7");
  Feed(view, "YOURSCORE 225");
  Feed(view, "PINGTIME 12 30");
  Feed(view, "TIMELEFT 5999 1");
}

// A piece of alice's in flight: an O at columns 4-5, rows 17-18.
void FeedAliceShot(GameView& view) { Feed(view, "YOURBLOCK 1 3 16 7 0"); }

RenderStyle Tall(bool color) {
  RenderStyle style;
  style.color = color;
  style.utf8 = true;
  return style;
}

RenderStyle Compact() {
  RenderStyle style;
  style.color = true;
  style.utf8 = true;
  style.halfBlocks = true;
  return style;
}

// Screen line of a board row, and column of a board column, in the tall layout.
int TallLine(int row) { return 2 + row; }
int CellColumn(int column) { return 2 + 2 * column; }

std::string Glyphs(const ScreenGrid& grid, int line, int column, int count = 2) {
  std::string text;
  for (int i = 0; i < count; ++i) AppendUtf8(grid.At(line, column + i).glyph, text);
  return text;
}

bool GridHas(const ScreenGrid& grid, const std::string& needle) {
  return grid.Text().find(needle) != std::string::npos;
}

// Each kind of cell, in each layout, as the grid holds it.
TEST(BoardRender, EveryKindOfCellHasItsOwnLook) {
  GameView view;
  FeedGame(view);
  FeedAliceShot(view);
  struct Case {
    const char* what;
    RenderStyle style;
    int line, column;
    const char* glyphs;
    std::int8_t fg, bg;
    std::uint8_t attributes;
  };
  const Case cases[] = {
      // Tall, colour: settled by its colour, pieces in play by their owner.
      {"settled I", Tall(true), TallLine(0), CellColumn(0), "  ", kBlack, kCyan, kPlain},
      {"settled Z", Tall(true), TallLine(12), CellColumn(13), "  ", kBlack, kGreen, kPlain},
      {"alice's held O", Tall(true), TallLine(25), CellColumn(6), "<>", kBlack, kWhite, kPlain},
      {"alice's O in flight", Tall(true), TallLine(17), CellColumn(4), "[]", kBlack, kWhite, kPlain},
      {"bob's I in flight", Tall(true), TallLine(12), CellColumn(1), "()", kWhite, kRed, kBright | kBold},
      {"bob's held L", Tall(true), TallLine(1), CellColumn(5), "{}", kWhite, kRed, kBright | kBold},
      {"empty home cell", Tall(true), TallLine(26), CellColumn(0), "\u2591\u2591", kDefaultColour, kDefaultColour,
       kDim},
      {"empty field cell", Tall(true), TallLine(10), CellColumn(5), " .", kDefaultColour, kDefaultColour, kDim},
      // Tall, letters: the same distinctions without colour.
      {"settled I, letters", Tall(false), TallLine(0), CellColumn(0), "II", kDefaultColour, kDefaultColour, kPlain},
      {"held O, letters", Tall(false), TallLine(25), CellColumn(6), "<>", kDefaultColour, kDefaultColour, kReverse},
      {"alice's O, letters", Tall(false), TallLine(18), CellColumn(5), "[]", kDefaultColour, kDefaultColour,
       kReverse},
      {"bob's I, letters", Tall(false), TallLine(12), CellColumn(1), "()", kDefaultColour, kDefaultColour, kBold},
      {"bob's held L, letters", Tall(false), TallLine(1), CellColumn(5), "{}", kDefaultColour, kDefaultColour, kBold},
      {"home cell, letters", Tall(false), TallLine(26), CellColumn(0), " :", kDefaultColour, kDefaultColour, kDim},
      // Compact: rows 0 and 1 share line 2; the settled I above an empty cell.
      {"settled I, half", Compact(), 2, CellColumn(0), "\u2580\u2580", kCyan, kDefaultColour, kPlain},
      // Rows 24/25: nothing above alice's O (bright white below).
      {"held O, half", Compact(), 2 + 12, CellColumn(6), "\u2584\u2584", kWhite, kDefaultColour, kBright},
      // Rows 16/17: alice's O below an empty cell; rows 18/19: above one.
      {"alice's O, lower half", Compact(), 2 + 8, CellColumn(4), "\u2584\u2584", kWhite, kDefaultColour, kBright},
      {"alice's O, upper half", Compact(), 2 + 9, CellColumn(5), "\u2580\u2580", kWhite, kDefaultColour, kBright},
      // Rows 12/13: bob's bar in both halves.
      {"bob's I, half", Compact(), 2 + 6, CellColumn(1), "\u2580\u2580", kRed, kRed, kBright},
      {"empty home, half", Compact(), 2 + 13, CellColumn(0), "\u2591\u2591", kDefaultColour, kDefaultColour, kDim},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenGrid grid;
    RenderScreen(view, c.style, grid);
    EXPECT_EQ(Glyphs(grid, c.line, c.column), c.glyphs);
    const CellStyle& look = grid.At(c.line, c.column).style;
    EXPECT_EQ(look.fg, c.fg);
    EXPECT_EQ(look.bg, c.bg);
    EXPECT_EQ(look.attributes, c.attributes);
  }
}

// No two kinds of cell share a look, in any layout: own and opponent's
// pieces, held and flying, and settled cells can be told apart.
TEST(BoardRender, OwnAndOpponentsPiecesNeverLookAlike) {
  GameView view;
  FeedGame(view);
  FeedAliceShot(view);
  for (bool color : {true, false}) {
    ScreenGrid grid;
    RenderScreen(view, Tall(color), grid);
    GridCell settled = grid.At(TallLine(0), CellColumn(0));
    GridCell ownHeld = grid.At(TallLine(25), CellColumn(6));
    GridCell ownFlying = grid.At(TallLine(17), CellColumn(4));
    GridCell theirFlying = grid.At(TallLine(12), CellColumn(1));
    GridCell theirHeld = grid.At(TallLine(1), CellColumn(5));
    std::vector<GridCell> kinds = {settled, ownHeld, ownFlying, theirFlying, theirHeld};
    for (std::size_t a = 0; a < kinds.size(); ++a)
      for (std::size_t b = a + 1; b < kinds.size(); ++b) EXPECT_NE(kinds[a], kinds[b]) << color << a << b;
  }
  // Half blocks: the owners by colour, the held piece pointed at beside the frame.
  ScreenGrid grid;
  RenderScreen(view, Compact(), grid);
  EXPECT_NE(grid.At(2 + 8, CellColumn(4)).style.fg, grid.At(2 + 6, CellColumn(1)).style.fg);
  EXPECT_EQ(Glyphs(grid, 2 + 12, 31, 1), "\u25c0");  // alice's held O, rows 24-25
  EXPECT_EQ(Glyphs(grid, 2 + 0, 31, 1), "\u25c0");   // bob's held L, rows 0-1
  EXPECT_EQ(Glyphs(grid, 2 + 8, 31, 1), " ");
}

// The home rows shaded at both ends, the rows that win marked on the frame,
// and the ends labelled, for each seat and layout.
TEST(BoardRender, HomeRowsAndWinningRowsAreMarked) {
  GameView empty;
  Feed(empty, "CONNECTIONACCEPTED");
  Feed(empty, "YOUARETWO");
  Feed(empty, "ENEMYNICK bob");
  Feed(empty, "YOURNICK alice");
  struct Case {
    const char* what;
    RenderStyle style;
    int bottomWinLine;  // where the pieces of the player at the bottom win
    int topWinLine;
    const char* topLabel;
    const char* bottomLabel;
  };
  RenderStyle seatOne = Tall(true);
  seatOne.seat = 1;
  seatOne.flipRows = true;
  RenderStyle seatZero = Compact();
  seatZero.seat = 0;
  const Case cases[] = {
      // Player 0 at the bottom: its pieces win at row 4, player 1's at row 24.
      {"spectator, tall", Tall(true), TallLine(4), TallLine(24), "bob's end", "alice's end"},
      // Player 1 at the bottom (rows turned over): row 24 is line 3, row 4 line 23.
      {"player 1, tall", seatOne, TallLine(3), TallLine(23), "their end", "your end"},
      {"player 0, compact", seatZero, 2 + 2, 2 + 12, "their end", "your end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenGrid grid;
    RenderScreen(empty, c.style, grid);
    EXPECT_EQ(grid.At(c.bottomWinLine, 30).glyph, U'<');
    EXPECT_EQ(grid.At(c.bottomWinLine, 30).style.fg, kWhite);
    EXPECT_EQ(grid.At(c.topWinLine, 30).glyph, U'<');
    EXPECT_EQ(grid.At(c.topWinLine, 30).style.fg, kRed);
    int marks = 0;
    for (int line = 0; line < grid.Rows(); ++line) marks += grid.At(line, 30).glyph == U'<';
    EXPECT_EQ(marks, 2);
    EXPECT_EQ(grid.RowText(1).find(c.topLabel), 34u) << grid.RowText(1);
    int bottomBorder = c.style.halfBlocks ? 16 : 30;
    EXPECT_EQ(grid.RowText(bottomBorder).find(c.bottomLabel), 34u) << grid.RowText(bottomBorder);
    // Four shaded rows at each end and none between.
    int shadedLines = 0;
    for (int line = 2; line < bottomBorder; ++line) shadedLines += Glyphs(grid, line, CellColumn(7), 1) == "\u2591";
    EXPECT_EQ(shadedLines, c.style.halfBlocks ? 4 : 8);
  }
}

TEST(BoardRender, PanelShowsPlayersScoresAndTime) {
  GameView view;
  FeedGame(view);
  ScreenGrid grid;
  RenderScreen(view, Tall(false), grid);
  EXPECT_EQ(grid.Rows(), kTallScreenRows);
  EXPECT_EQ(grid.RowText(TallLine(0)).substr(34), "bob (player 1)  v shoots down");
  EXPECT_EQ(grid.RowText(TallLine(22)).substr(34), "alice (player 0)  ^ shoots up");
  EXPECT_EQ(grid.RowText(TallLine(23)).substr(34), "score 225   lines 0");
  EXPECT_EQ(grid.RowText(TallLine(24)).substr(34), "ping 12 ms");
  EXPECT_EQ(grid.RowText(TallLine(25)).substr(34), "slots [O] T  -  J  Z");
  EXPECT_TRUE(GridHas(grid, "time left  0:59"));
  EXPECT_TRUE(GridHas(grid, " +----------------------------+"));
  // Every board line starts with the frame.
  for (int row = 0; row < kBoardRows; ++row) EXPECT_EQ(grid.RowText(TallLine(row)).substr(0, 2), " |");
}

// While a seat is empty nothing pretends to be known: no ping of 9999 ms,
// no empty slots; after a new game the clock is unknown until reported.
TEST(BoardRender, NoPlaceholdersWhileWaiting) {
  GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUAREALONE");
  view.SetOwnNick("ann");
  view.SetOwnIndex(0);
  RenderStyle style = Tall(true);
  style.seat = 0;
  ScreenGrid grid;
  RenderScreen(view, style, grid);
  std::string text = grid.Text();
  EXPECT_EQ(text.find("9999"), std::string::npos) << text;
  EXPECT_EQ(text.find("slots"), std::string::npos) << text;
  EXPECT_EQ(text.find("time left"), std::string::npos) << text;
  EXPECT_NE(text.find("waiting for an opponent"), std::string::npos) << text;
  EXPECT_NE(text.find("ann (player 0, you)"), std::string::npos) << text;

  GameView playing;
  FeedGame(playing);
  Feed(playing, "NEWGAME");
  RenderScreen(playing, Tall(true), grid);
  EXPECT_TRUE(GridHas(grid, "time left  --:--"));
  Feed(playing, "TIMELEFT 12000 1");
  RenderScreen(playing, Tall(true), grid);
  EXPECT_TRUE(GridHas(grid, "time left  2:00"));
}

TEST(BoardRender, ResultSaysWhoWonAndHowFromEachSide) {
  struct Case {
    const char* board;  // cells to settle before the result, as "row:column"
    const char* piece;  // a message that puts a piece in place first, or ""
    const char* time;
    const char* result;
    int seat;
    const char* text;
  };
  const Case cases[] = {
      {"25:3", "", "TIMELEFT 3000 1", "YOULOST", 0, "You lost: a cell settled in your home rows"},
      {"25:3", "", "TIMELEFT 3000 1", "YOUWON", 1, "You won: a cell settled in their home rows"},
      {"25:3", "", "TIMELEFT 3000 1", "YOULOST", -1, "bob won: a cell settled in alice's home rows"},
      {"", "YOURBLOCK 1 5 3 7 0", "TIMELEFT 3000 1", "YOUWON", 0, "You won: your piece reached their end"},
      {"", "YOURBLOCK 1 5 3 7 0", "TIMELEFT 3000 1", "YOULOST", 1, "You lost: their piece reached your end"},
      {"", "YOURBLOCK 1 5 3 7 0", "TIMELEFT 3000 1", "YOUWON", -1, "alice won: alice's piece reached bob's end"},
      {"", "", "TIMELEFT 0 1", "YOUWON", 0, "You won: time is up, 300 : 100"},
      {"", "", "TIMELEFT 0 1", "YOULOST", 1, "You lost: time is up, 100 : 300"},
      {"", "", "TIMELEFT 0 1", "YOUWON", -1, "alice won: time is up, 300 : 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GameView view;
    Feed(view, "CONNECTIONACCEPTED");
    Feed(view, "YOUARETWO");
    // The messages as the seat receives them: player 1 gets the enemy forms.
    bool seatOne = c.seat == 1;
    Feed(view, seatOne ? "ENEMYNICK alice" : "ENEMYNICK bob");
    if (c.seat < 0) Feed(view, "YOURNICK alice");
    if (c.seat >= 0) {
      view.SetOwnNick(seatOne ? "bob" : "alice");
      view.SetOwnIndex(c.seat);
    }
    Feed(view, seatOne ? "ENEMYSCORE 300" : "YOURSCORE 300");
    Feed(view, seatOne ? "YOURSCORE 100" : "ENEMYSCORE 100");
    std::string cells(kBoardCells, '0');
    if (*c.board) {
      int row = 0, column = 0;
      std::sscanf(c.board, "%d:%d", &row, &column);
      cells[static_cast<std::size_t>(14 * row + column)] = '3';
    }
    Feed(view, "BLOCKMAP " + cells);
    if (*c.piece) {
      std::string piece = c.piece;
      // The same piece of player 0, through player 1's eyes.
      if (seatOne) piece.replace(0, 4, "ENEMY");
      Feed(view, piece);
    }
    Feed(view, c.time);
    Feed(view, c.result);
    EXPECT_EQ(ResultText(view.LastFinishedGame(), c.seat), c.text);
    RenderStyle style = Tall(true);
    style.seat = c.seat;
    style.flipRows = seatOne;
    ScreenGrid grid;
    RenderScreen(view, style, grid);
    std::string shown = grid.Text();
    if (c.seat >= 0) {
      EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
    } else {
      // The spectator's panel: the winner, then the cause.
      std::string text = c.text;
      std::string winner = text.substr(0, text.find(" won"));
      EXPECT_NE(shown.find("RESULT: " + winner + " wins"), std::string::npos) << shown;
      EXPECT_NE(shown.find(text.substr(text.find(": ") + 2)), std::string::npos) << shown;
    }
  }
}

TEST(BoardRender, ResultAndChatAreShown) {
  GameView view;
  FeedGame(view);
  Feed(view, "CHAT <bob> gg\x07");
  Feed(view, "YOULOST");
  ScreenGrid grid;
  RenderScreen(view, Tall(false), grid);
  EXPECT_TRUE(GridHas(grid, "RESULT: bob wins"));
  EXPECT_TRUE(GridHas(grid, "<bob> gg\\x07"));  // control byte kept off the terminal, shown as its escape
}

bool GridHoldsNoControl(const ScreenGrid& grid) {
  for (int row = 0; row < grid.Rows(); ++row)
    for (int column = 0; column < grid.Columns(); ++column) {
      char32_t glyph = grid.At(row, column).glyph;
      if (glyph < 0x20 || (glyph >= 0x7f && glyph < 0xa0)) return false;
    }
  return true;
}

// The server relays chat byte for byte, and a hostile server may name its
// players as it likes: whatever control bytes they hold, the screen shows
// them as escapes, the same form as the watch and play pages, and never
// hands one to the terminal.
TEST(BoardRender, ControlBytesInOthersTextReadAsEscapes) {
  struct Case {
    std::string chat;   // after "CHAT "
    std::string shown;  // on the screen, in each layout
  };
  const Case cases[] = {
      {"<bob> \x1b[31mred\x1b[0m", "<bob> \\x1b[31mred\\x1b[0m"},
      {"<bob> \x1b[2J\x1b[Hwiped", "<bob> \\x1b[2J\\x1b[Hwiped"},
      {"(eve) a\x01" "b\x1f\x7f\bz", "(eve) a\\x01b\\x1f\\x7f\\x08z"},
      {"(eve) tab\there\rcr", "(eve) tab\\x09here\\x0dcr"},
      {"<bob> caf\xc3\xa9 \\x1b as typed", "<bob> caf\xc3\xa9 \\x1b as typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    GameView view;
    FeedGame(view);
    Feed(view, "CHAT " + c.chat);
    for (const RenderStyle& style : {Tall(true), Tall(false), Compact()}) {
      ScreenGrid grid;
      RenderScreen(view, style, grid);
      EXPECT_TRUE(GridHas(grid, c.shown)) << grid.Text();
      EXPECT_TRUE(GridHoldsNoControl(grid));
    }
  }

  GameView view;
  FeedGame(view);
  Feed(view, "ENEMYNICK b\x1b[8mob");
  ScreenGrid grid;
  RenderScreen(view, Tall(true), grid);
  EXPECT_TRUE(GridHas(grid, "b\\x1b[8mob (player 1)")) << grid.Text();
  EXPECT_TRUE(GridHoldsNoControl(grid));

  // Wrapped, an escape takes a column per character and the width holds.
  std::vector<std::string> lines = WrapText("ab\x1b\x1b" "cd", 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ab\\x1b");
  EXPECT_EQ(lines[1], "\\x1bcd");
}

TEST(BoardRender, LongChatLinesWrap) {
  GameView view;
  FeedGame(view);
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  Feed(view, "CHAT <bob> " + words + "end");
  for (const RenderStyle& style : {Tall(true), Compact()}) {
    ScreenGrid grid;
    RenderScreen(view, style, grid);
    std::string text = grid.Text();
    EXPECT_NE(text.find("<bob> word0"), std::string::npos) << text;
    EXPECT_NE(text.find("end"), std::string::npos) << text;  // the end of the line is on screen too
    EXPECT_NE(text.find("word19"), std::string::npos) << text;
  }
  std::vector<std::string> lines = WrapText("one two three four", 9);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "one two");
  EXPECT_EQ(lines[1], "three");
  EXPECT_EQ(lines[2], "four");
  lines = WrapText("abcdefghijkl", 5);  // a word longer than the line is cut
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "kl");
  lines = WrapText("\u00e9\u00e9\u00e9\u00e9", 3);  // cut between characters, never inside one
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\u00e9\u00e9\u00e9");
}

// Player 1 sits at row 0: its picture turns the rows over, so that its own
// end is at the bottom, and keeps the columns, so that left stays left.
TEST(BoardRender, PlayerOneSeesTheRowsTurnedOver) {
  GameView view;
  FeedGame(view);
  ScreenGrid upright;
  RenderScreen(view, Tall(false), upright);
  RenderStyle seatOne = Tall(false);
  seatOne.flipRows = true;
  seatOne.seat = 1;
  ScreenGrid flipped;
  RenderScreen(view, seatOne, flipped);
  // Settled cells and empty cells turn over; the pieces change owner marks.
  EXPECT_EQ(Glyphs(flipped, TallLine(27), CellColumn(0)), "II");
  EXPECT_EQ(Glyphs(flipped, TallLine(27 - 12), CellColumn(13)), "SS");
  EXPECT_EQ(Glyphs(upright, TallLine(0), CellColumn(0)), "II");
  EXPECT_EQ(Glyphs(flipped, TallLine(27 - 25), CellColumn(6)), "{}");  // alice's O: now the top player's
  EXPECT_EQ(Glyphs(flipped, TallLine(27 - 1), CellColumn(5)), "<>");   // bob's, this screen's own
  // Player 0's panel at the top, player 1's (this screen's) at the bottom.
  EXPECT_NE(flipped.RowText(2).find("alice (player 0)  v shoots down"), std::string::npos) << flipped.RowText(2);
  EXPECT_NE(flipped.RowText(2 + 22).find("bob (player 1, you)  ^ shoots up"), std::string::npos);
}

TEST(BoardRender, CompactLayoutFitsTwoRowsPerLine) {
  GameView view;
  FeedGame(view);
  Feed(view, "YOUWON");
  RenderStyle style = Compact();
  style.keyHelp = true;
  style.seat = 0;
  style.chatDraft = "hello";
  ScreenGrid grid;
  RenderScreen(view, style, grid);
  EXPECT_EQ(grid.Rows(), kCompactScreenRows);
  EXPECT_EQ(grid.Columns(), kScreenColumns);
  EXPECT_TRUE(GridHas(grid, "You won"));
  EXPECT_TRUE(GridHas(grid, "say: hello_"));
  EXPECT_TRUE(GridHas(grid, "q quit"));
  EXPECT_TRUE(GridHas(grid, "? rules"));
  Feed(view, "NEWGAME");
  RenderScreen(view, style, grid);
  EXPECT_TRUE(GridHas(grid, "last game: alice won 225 : 0")) << grid.Text();
}

TEST(BoardRender, RulesOverlayCoversThePicture) {
  GameView view;
  FeedGame(view);
  for (RenderStyle style : {Tall(true), Compact()}) {
    style.seat = 0;
    ScreenGrid plain, overlaid;
    RenderScreen(view, style, plain);
    style.showRules = true;
    RenderScreen(view, style, overlaid);
    EXPECT_FALSE(GridHas(plain, "RULES"));
    std::string text = overlaid.Text();
    for (const char* needle : {"RULES", "home rows", "clock runs out", "row marked <", "100, 225, 375, 500",
                               "two minutes", "space  shoot", "q  quit"})
      EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
    for (int line = 0; line < overlaid.Rows(); ++line) EXPECT_LE(Utf8Length(overlaid.RowText(line)), kScreenColumns);
  }
  for (const std::string& line : RulesText()) EXPECT_LE(Utf8Length(line), kScreenColumns - 4) << line;
}

TEST(BoardRender, BannerTakesTheTitleLine) {
  GameView view;
  FeedGame(view);
  RenderStyle style = Compact();
  style.seat = 0;
  style.banner = "no word from the server for 1 s\u2026";
  ScreenGrid grid;
  RenderScreen(view, style, grid);
  EXPECT_NE(grid.RowText(0).find("no word from the server for 1 s\u2026"), std::string::npos);
  EXPECT_EQ(grid.At(0, 40).style.bg, kRed);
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
}

TEST(BoardRender, TooSmallSaysWhatWouldFit) {
  struct Case {
    bool color, utf8;
    int needRows;
    const char* text;
  };
  const Case cases[] = {
      {true, true, 24, "terminal too small (need 80 \u00d7 24)"},
      {true, false, 31, "terminal too small (need 80 x 31)\n80 x 24 needs a UTF-8 locale (e.g. LANG=C.UTF-8)"},
      {false, true, 31, "terminal too small (need 80 \u00d7 31)\n80 x 24 needs a terminal with colours"},
  };
  for (const Case& c : cases) {
    RenderStyle style;
    style.color = c.color;
    style.utf8 = c.utf8;
    ScreenGrid grid;
    RenderTooSmall(80, c.needRows, style, 60, 20, grid);
    std::string text = grid.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
