#include "live_screen.h"

#include "result_log.h"

namespace tessarin {
namespace {

// Messages come in bursts (a settling sends the board, deletions, slots);
// one picture per burst is enough and keeps the terminal calm.
constexpr long long kRedrawIntervalMs = 25;

}  // namespace

bool LiveScreen::Enter(char* why, std::size_t capacity) {
  utf8_ = LocaleSpeaksUtf8();
  InstallScreenHandlers();
  if (!screen_.Enter(why, capacity)) return false;
  // Terminfo decides: fewer than eight colours, and the pieces are letters.
  if (!screen_.Colours()) style_.color = false;
  if (!style_.color) screen_.ForbidColours();
  Measure();
  return true;
}

void LiveScreen::Measure() {
  fits_ = FitStyleToTerminal(screen_.Columns(), screen_.Rows(), utf8_, style_, needColumns_, needRows_);
  changed_ = true;
}

bool LiveScreen::Tend(const GameView& view, long long nowMs) {
  bool resumed = false;
  if (TakeSuspendRequest()) {
    screen_.Suspend();
    Measure();
    resumed = true;
  }
  if (TakeResumed()) {
    // Stopped from outside (kill -STOP, then -CONT): draw everything again.
    screen_.Resize();
    Measure();
    resumed = true;
  }
  if (TakeResized()) {
    screen_.Resize();
    Measure();
  }
  if (!changed_ || nowMs - lastDrawnMs_ < kRedrawIntervalMs) return resumed;
  if (fits_) {
    RenderScreen(view, style_, grid_);
  } else {
    RenderTooSmall(needColumns_, needRows_, style_, screen_.Columns(), screen_.Rows(), grid_);
  }
  screen_.Present(grid_);
  changed_ = false;
  lastDrawnMs_ = nowMs;
  return resumed;
}

void LiveScreen::FollowTheResult(const GameView& view, long long nowMs) {
  style_.nowMs = nowMs;
  bool showing = style_.results != nullptr && style_.results->Shown(view, nowMs) != nullptr;
  if (showing == showingResult_) return;
  showingResult_ = showing;
  MarkChanged();
}

}  // namespace tessarin
