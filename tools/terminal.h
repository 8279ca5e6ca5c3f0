// The terminal side of the drawing tools, on ncursesw: the signals every
// tool heeds, what the terminal can show (terminfo decides colours, the
// locale decides block characters), keys as curses decodes them, and a full
// screen that is taken over on entry and given back as it was found on every
// way out.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>

#include "screen_grid.h"

// The curses types stay out of every header but this one's source.
struct screen;
typedef struct screen SCREEN;

namespace tessarin {

// Ctrl-C, SIGTERM and SIGHUP ask every tool to stop. The handlers only raise flags:
// the tools act on them in their loops, where it is safe to write to the
// terminal. Blocking calls are not restarted, so a signal wakes a waiting
// loop at once.
void InstallStopHandlers();
// For a tool that owns the screen: Ctrl-Z, SIGCONT and SIGWINCH are noted
// too, so that it can give the terminal back before it stops and draw again
// after. Installed before curses starts, so that curses leaves them to us.
// (A tool that draws nothing leaves Ctrl-Z to its default.)
void InstallScreenHandlers();
bool StopRequested();
// The flag behind StopRequested(), for loops that cannot call back here.
const volatile std::sig_atomic_t* StopFlag();
// The exit status of a tool stopped by a signal: 128 + its number.
int StopExitStatus();
bool TakeSuspendRequest();  // Ctrl-Z was pressed
bool TakeResumed();         // the process was continued after a stop
bool TakeResized();         // the window changed its size

// Sets the program's locale from the environment; call once at start.
void UseLocaleOfEnvironment();
// The locale encodes UTF-8, so block characters can be drawn.
bool LocaleSpeaksUtf8();

// Whether the terminal on standard output can hold a drawn screen: TERM set,
// known to terminfo and able to move its cursor. When not, `why` says so in
// a few words ("TERM is dumb: the terminal cannot move its cursor").
bool TerminalCanDraw(char* why, std::size_t capacity);

enum class KeyKind { Character, Left, Right, Up, Down, Enter, Escape, Backspace, Help, Home, End };

struct Key {
  KeyKind kind = KeyKind::Character;
  char text[8] = {0};  // for KeyKind::Character: the character typed, in UTF-8
};

// A key as curses hands it over (`status` of wget_wch, and its code): false
// for keys that mean nothing to the tools (other function keys).
bool KeyFromCurses(int status, unsigned int code, Key& key);

class FullScreen {
 public:
  FullScreen() = default;
  ~FullScreen() { Leave(); }
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  // Takes the terminal on standard input and output: its own screen, cursor
  // hidden, keys one at a time without echo (Ctrl-C and Ctrl-Z still raise
  // their signals). False, with the reason in `why`, when curses cannot.
  bool Enter(char* why, std::size_t capacity);
  // The same on other streams and a named terminal type (for tests on a
  // pseudo-terminal).
  bool EnterOn(std::FILE* output, std::FILE* input, const char* terminalType, char* why, std::size_t capacity);
  // Gives the terminal back as Enter found it. Safe to call twice.
  void Leave();
  bool Active() const { return screen_ != nullptr; }

  // At least eight colours by terminfo (and not switched off by the user).
  bool Colours() const { return colours_; }
  void ForbidColours() { colours_ = false; }
  int Rows() const;
  int Columns() const;

  // Ctrl-Z: gives the terminal back, stops the process as the shell
  // expects, and takes the terminal again once continued.
  void Suspend();
  // After a stop from outside, or a new window size: modes again, and the
  // next Present() draws everything.
  void Restore();
  void Resize();

  // Shows `grid`; rows equal to the ones already shown are not touched, and
  // curses sends only the cells that changed: no flicker.
  void Present(const ScreenGrid& grid);
  // The terminal's bell (or its flash, where it has no bell).
  void Bell();
  // The next key that has arrived, without waiting; false when none.
  bool ReadKey(Key& key);

 private:
  bool Start(std::FILE* output, std::FILE* input, const char* terminalType, char* why, std::size_t capacity);
  void DrawRow(const ScreenGrid& grid, int row);
  int PairFor(int fg, int bg);

  SCREEN* screen_ = nullptr;
  std::FILE* output_ = nullptr;
  bool colours_ = false;
  bool utf8_ = false;
  bool defaultColours_ = false;
  int maxColours_ = 0;
  int nextPair_ = 1;
  short pairs_[17][9] = {};  // (fg + 1, bg + 1) -> colour pair, 0 unassigned; fg up to 15
  ScreenGrid shown_;
  bool wholeScreen_ = true;
};

}  // namespace tessarin
