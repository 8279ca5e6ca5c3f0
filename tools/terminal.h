// The terminal side of the drawing tools: the signals every tool heeds, and a
// full screen that is taken over on entry and given back as it was found on
// every way out.
#pragma once

#include <termios.h>

#include <csignal>
#include <string>
#include <vector>

namespace tessarin {

// Ctrl-C, SIGTERM and SIGHUP ask every tool to stop. The handlers only raise flags:
// the tools act on them in their loops, where it is safe to write to the
// terminal. Blocking calls are not restarted, so a signal wakes a waiting
// loop at once.
void InstallStopHandlers();
// For a tool that owns the screen: Ctrl-Z, SIGCONT and SIGWINCH are noted
// too, so that it can give the terminal back before it stops and draw again
// after. (A tool that draws nothing leaves Ctrl-Z to its default.)
void InstallScreenHandlers();
bool StopRequested();
// The flag behind StopRequested(), for loops that cannot call back here.
const volatile std::sig_atomic_t* StopFlag();
// The exit status of a tool stopped by a signal: 128 + its number.
int StopExitStatus();
bool TakeSuspendRequest();  // Ctrl-Z was pressed
bool TakeResumed();         // the process was continued after a stop
bool TakeResized();         // the window changed its size

// TERM unset or "dumb": no cursor addressing, no colours.
bool TerminalIsDumb();
// The locale encodes UTF-8, so block characters can be drawn.
bool TerminalSpeaksUtf8();
// The size of the terminal on standard output; false when it is none.
bool TerminalSize(int& columns, int& rows);

class FullScreen {
 public:
  FullScreen() = default;
  ~FullScreen() { Leave(); }
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  // Switches to the terminal's own screen and hides the cursor; with
  // `rawKeys` also reads keys one at a time, without echo and without
  // waiting for Enter (Ctrl-C and Ctrl-Z still raise their signals).
  bool Enter(bool rawKeys);
  // Gives the terminal back as Enter found it. Safe to call twice.
  void Leave();
  bool Active() const { return active_; }
  // Ctrl-Z: gives the terminal back, stops the process as the shell
  // expects, and takes the terminal again once continued.
  void Suspend();
  // After a stop from outside: the modes again, and a whole new picture.
  void Restore();
  // The next Present() clears the screen and writes every line.
  void Invalidate() {
    shown_.clear();
    clearFirst_ = true;
  }

  // Shows `text` (lines separated by "\n"), rewriting only the lines that
  // differ from the ones on the terminal, each in place: no flicker.
  void Present(const char* text);
  // Reads what keys have arrived without waiting; 0 when none.
  int ReadInput(char* buffer, int capacity);

 private:
  void ApplyModes();
  void Write(const char* text, std::size_t length);
  void Write(const std::string& text) { Write(text.data(), text.size()); }

  bool active_ = false;
  bool rawKeys_ = false;
  bool savedModes_ = false;
  bool clearFirst_ = true;
  termios original_{};
  std::vector<std::string> shown_;
};

}  // namespace tessarin
