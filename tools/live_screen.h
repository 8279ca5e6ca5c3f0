// The drawn screen of tessarin-watch and tessarin-play: it follows the
// terminal's size, gives the terminal back on Ctrl-Z and takes it again on
// continue, and draws the game when something changed, no more often than a
// person can see.
#pragma once

#include "board_render.h"
#include "game_view.h"
#include "screen_text.h"
#include "terminal.h"

namespace tessarin {

class LiveScreen {
 public:
  explicit LiveScreen(const RenderStyle& style) : style_(style) {}

  // Takes the terminal (see FullScreen::Enter); false when it is none.
  bool Enter(bool rawKeys);
  void Leave() { screen_.Leave(); }

  // Call on every turn of the loop: answers the screen signals and draws
  // when something changed since the last picture.
  void Tend(const GameView& view, long long nowMs);
  void MarkChanged() { changed_ = true; }

  RenderStyle& Style() { return style_; }
  FullScreen& Screen() { return screen_; }

 private:
  void Measure();

  FullScreen screen_;
  RenderStyle style_;
  ScreenText text_;
  bool utf8_ = false;
  bool fits_ = true;
  int needColumns_ = 0;
  int needRows_ = 0;
  bool changed_ = true;
  long long lastDrawnMs_ = 0;
};

}  // namespace tessarin
