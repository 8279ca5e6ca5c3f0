#include "live_screen.h"

namespace tessarin {
namespace {

// Messages come in bursts (a settling sends the board, deletions, slots);
// one picture per burst is enough and keeps the terminal calm.
constexpr long long kRedrawIntervalMs = 25;

}  // namespace

bool LiveScreen::Enter(bool rawKeys) {
  utf8_ = TerminalSpeaksUtf8();
  if (!screen_.Enter(rawKeys)) return false;
  InstallScreenHandlers();
  Measure();
  return true;
}

void LiveScreen::Measure() {
  int columns = kScreenColumns;
  int rows = kTallScreenRows;
  // Without a size to read, assume a terminal of the tall layout.
  TerminalSize(columns, rows);
  fits_ = FitStyleToTerminal(columns, rows, utf8_, style_, needColumns_, needRows_);
  screen_.Invalidate();
  changed_ = true;
}

void LiveScreen::Tend(const GameView& view, long long nowMs) {
  if (TakeSuspendRequest()) {
    screen_.Suspend();
    Measure();
  }
  if (TakeResumed()) {
    screen_.Restore();
    Measure();
  }
  if (TakeResized()) Measure();
  if (!changed_ || nowMs - lastDrawnMs_ < kRedrawIntervalMs) return;
  if (fits_) {
    RenderScreen(view, style_, text_);
  } else {
    RenderTooSmall(needColumns_, needRows_, utf8_, text_);
  }
  screen_.Present(text_.Text());
  changed_ = false;
  lastDrawnMs_ = nowMs;
}

}  // namespace tessarin
