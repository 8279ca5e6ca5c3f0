// The drawn screen of tessarin-watch and tessarin-play: it follows the
// terminal's size, gives the terminal back on Ctrl-Z and takes it again on
// continue, and draws the game when something changed, no more often than a
// person can see.
#pragma once

#include <cstddef>

#include "board_render.h"
#include "game_view.h"
#include "screen_grid.h"
#include "terminal.h"

namespace tessarin {

class LiveScreen {
 public:
  explicit LiveScreen(const RenderStyle& style) : style_(style) {}

  // Takes the terminal (see FullScreen::Enter); false, with the reason in
  // `why`, when it cannot.
  bool Enter(char* why, std::size_t capacity);
  void Leave() { screen_.Leave(); }
  bool Active() const { return screen_.Active(); }

  // Call on every turn of the loop: answers the screen signals and draws
  // when something changed since the last picture. True when the process
  // has just been continued after a stop (Ctrl-Z and fg, or SIGSTOP).
  bool Tend(const GameView& view, long long nowMs);
  void Bell() { screen_.Bell(); }
  void MarkChanged() { changed_ = true; }
  // A result stays on screen a while after the next game has started (the
  // style's `results`): draws again when its time is up.
  void FollowTheResult(const GameView& view, long long nowMs);
  bool ReadKey(Key& key) { return screen_.ReadKey(key); }

  RenderStyle& Style() { return style_; }
  const RenderStyle& StyleRef() const { return style_; }
  // The last picture drawn.
  const ScreenGrid& Picture() const { return grid_; }

 private:
  void Measure();

  FullScreen screen_;
  RenderStyle style_;
  ScreenGrid grid_;
  bool utf8_ = false;
  bool fits_ = true;
  int needColumns_ = 0;
  int needRows_ = 0;
  bool changed_ = true;
  bool showingResult_ = false;
  long long lastDrawnMs_ = 0;
};

}  // namespace tessarin
