// Draws a GameView as text for a terminal: the 28 x 14 board with every piece
// in play over it, and beside it both players' names, slots, scores, lines
// and pings, the time left, the chat and the result.
//
// Two layouts share one picture: the tall one draws a board row per text line
// and needs 80 x 31; the compact one, in colour only, draws two board rows per
// text line with half blocks, each half in its cell's colour, and fits 80 x 24.
// Whichever seat is at the screen has its own end at the bottom: player 1's
// picture turns the rows over and keeps the columns, so that left stays left.
#pragma once

#include <cstddef>

#include "game_view.h"
#include "screen_text.h"

namespace tessarin {

constexpr int kScreenColumns = 80;
constexpr int kTallScreenRows = 31;
constexpr int kCompactScreenRows = 24;

struct RenderStyle {
  bool color = true;                // ANSI colours; otherwise one letter per piece type
  bool halfBlocks = false;          // two board rows per text line (colour only)
  bool flipRows = false;            // player 1's own end at the bottom
  int seat = -1;                    // the player at this screen; -1: a spectator
  bool keyHelp = false;             // the player's keys under the chat
  const char* chatDraft = nullptr;  // the chat line being typed; nullptr: closed
};

// Chooses the layout for a terminal of `columns` x `rows`: the tall one where
// it fits, else the compact one where colours and block characters can be
// drawn. Returns false when neither fits, with the least size that would.
bool FitStyleToTerminal(int columns, int rows, bool utf8, RenderStyle& style, int& needColumns, int& needRows);

// The letter of a piece type in plain drawing (1..7), '?' otherwise.
char PieceLetter(int type);

// Fills `out` with the whole screen, lines separated by "\n". No cursor
// movement: the caller positions the screen.
void RenderScreen(const GameView& view, const RenderStyle& style, ScreenText& out);

// The notice shown instead of a picture that would not fit.
void RenderTooSmall(int needColumns, int needRows, bool utf8, ScreenText& out);

// "alice won 1200 : 300" (winner's score first), "" before any result.
void FormatLastGame(const FinishedGame& game, char* out, std::size_t capacity);
// "time up", "home row reached", "a piece reached the far end"; "" unknown.
const char* EndReasonText(EndReason reason);
// "last game: alice won 1200 : 300, time up" for the tools' closing lines,
// or "no game finished" before any result.
void FormatLastGameLine(const FinishedGame& game, char* out, std::size_t capacity);

}  // namespace tessarin
