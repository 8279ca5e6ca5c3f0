// Draws a GameView as text for a terminal: the 28 x 14 board with player 1's
// end at the top and player 0's at the bottom, every piece in play over it,
// and beside it both players' names, slots, scores, lines and pings, the time
// left, the chat and the result.
#pragma once

#include "game_view.h"
#include "screen_text.h"

namespace tessarin {

struct RenderStyle {
  bool color = true;  // ANSI colours; otherwise one letter per piece type
};

// The letter of a piece type in plain drawing (1..7), '?' otherwise.
char PieceLetter(int type);

// Fills `out` with the whole screen, lines separated by "\n". No cursor
// movement: the caller positions the screen.
void RenderScreen(const GameView& view, const RenderStyle& style, ScreenText& out);

}  // namespace tessarin
