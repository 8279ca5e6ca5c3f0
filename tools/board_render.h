// Draws a GameView into a ScreenGrid: the 28 x 14 board with every piece in
// play over it, and beside it both players' names, slots, scores, lines and
// pings, the time left, the chat and the result.
//
// Two layouts share one picture: the tall one draws a board row per text line
// and needs 80 x 31; the compact one, in colour and UTF-8 only, draws two
// board rows per text line with half blocks and fits 80 x 24. Whichever seat
// is at the screen has its own end at the bottom: player 1's picture turns the
// rows over and keeps the columns, so that left stays left. A spectator sees
// player 0's end at the bottom.
//
// What a cell shows, at a glance:
//   - settled cells (the board does not say whose they are): the colour of
//     the shape that settled, in the plain colour (as letters without colour);
//   - the pieces in play of the player at the bottom (yours, when you play):
//     bright white; those of the player at the top: bright red. The held
//     pieces are marked "<>" and "{}" in the tall layout, and by an arrow
//     beside the frame in the compact one; pieces in flight are "[]" and "()";
//   - the four home rows at each end are shaded;
//   - the row a piece must reach to win is marked '<' on the right frame,
//     in the colour of the player whose pieces win there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "game_view.h"
#include "screen_grid.h"

namespace tessarin {

class ResultLog;

constexpr int kScreenColumns = 80;
constexpr int kTallScreenRows = 31;
constexpr int kCompactScreenRows = 24;

struct RenderStyle {
  bool color = true;                // colours; otherwise one letter per piece type
  bool utf8 = false;                // the locale can show block characters
  bool halfBlocks = false;          // two board rows per text line (colour and UTF-8 only)
  bool flipRows = false;            // player 1's own end at the bottom
  int seat = -1;                    // the player at this screen; -1: a spectator
  bool keyHelp = false;             // the keys under the chat
  const char* chatDraft = nullptr;  // the chat line being typed; nullptr: closed
  bool canChat = true;              // "t: chat" is offered
  bool showRules = false;           // the rules overlay is open
  const char* banner = nullptr;     // a warning over the title ("no word from the server...")
  // The results this tool saw (whose they are, the newest kept on show, the
  // last few in a strip); nullptr: the view's own last result alone.
  const ResultLog* results = nullptr;
  long long nowMs = 0;              // the time the picture is drawn for, with `results`
  // The chat lines; off for the pictures that a replay is compared by, since
  // a recording keeps chat only when its metaserver is told to.
  bool chat = true;
  // A replay's own lines instead of the chat draft and the keys: where it
  // is, its length and its speed, then its keys (nullptr: a live screen).
  const char* replayStatus = nullptr;
  const char* replayKeys = nullptr;
};

// What a player is told on sitting down in a game that was over already.
extern const char kDecidedBeforeSeat[];

// Chooses the layout for a terminal of `columns` x `rows`: the tall one where
// it fits, else the compact one where colours and block characters can be
// drawn. Returns false when neither fits, with the least size that would.
bool FitStyleToTerminal(int columns, int rows, bool utf8, RenderStyle& style, int& needColumns, int& needRows);

// The letter of a piece type in plain drawing (1..7), '?' otherwise.
char PieceLetter(int type);

// Fills `grid` (made 80 columns wide, as tall as the layout) with the screen.
void RenderScreen(const GameView& view, const RenderStyle& style, ScreenGrid& grid);

// The notice shown instead of a picture that would not fit, on a grid of the
// terminal's size; says why the compact layout is out of reach.
void RenderTooSmall(int needColumns, int needRows, const RenderStyle& style, int columns, int rows,
                    ScreenGrid& grid);

// The rules and the keys, in lines of at most 78 characters.
const std::vector<std::string>& RulesText();

// The result of the last decided game as the screen's seat reads it:
// "You lost: a cell settled in your home rows", "You won: your piece reached
// their end", "You won: time is up, 3 : 1"; for a spectator (seat -1)
// "alice won: a cell settled in bob's home rows". "" before any result.
std::string ResultText(const FinishedGame& game, int seat);

// "alice won 1200 : 300" (winner's score first), "" before any result.
void FormatLastGame(const FinishedGame& game, char* out, std::size_t capacity);
// "time up", "home row reached", "a piece reached the far end"; "" unknown.
// (The bot's log lines; the screens say it from the reader's side.)
const char* EndReasonText(EndReason reason);
// "last game: alice won 1200 : 300, time up" for the bot's closing line,
// or "no game finished" before any result.
void FormatLastGameLine(const FinishedGame& game, char* out, std::size_t capacity);
// "last game: You won: time is up, 3 : 1" for the closing line of the
// drawing tools, from the seat's side; "no game finished" before any result.
std::string ClosingResultLine(const FinishedGame& game, int seat);

// Others' text (chat, names) is relayed byte for byte by the server. A
// control byte (C0 or DEL) could move the cursor or change the colours of
// whoever reads it, so the screens show it as an escape, "\x1b", the same
// form the watch and play pages show.
bool IsControlByte(unsigned char byte);
std::string ControlEscape(unsigned char byte);

// Splits `text` into lines of at most `width` characters, at spaces where
// it can; control bytes become their escapes.
std::vector<std::string> WrapText(const std::string& text, int width);

}  // namespace tessarin
