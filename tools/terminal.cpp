/*
 * Runs a full-screen text display on curses and turns signals and key presses into something a
 * tool can poll. Signal handlers do no more than set flags, which the stop, suspend, resume and
 * resize functions read in the ordinary flow. A FullScreen starts curses on entering and gives the
 * terminal back on leaving; in between, Present() draws the rows that differ from the grid shown
 * last, and ReadKey() hands out waiting keys without blocking. Suspending or resizing only marks
 * the screen for a full redraw, so a Present() has to follow.
 */
#include "terminal.h"

#ifndef NCURSES_WIDECHAR
// Has to come before curses.h, which otherwise may not declare the wide-character calls used
// below, such as wget_wch() and setcchar().
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// term.h defines short macros that collide with ordinary names.
#undef lines
#undef columns

namespace tessarin {
namespace {

// Holds the signal's number, not just a mark, for StopExitStatus(). Nothing resets it: once a stop
// is requested, it stays requested.
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t resized = 0;

void OnStop(int number) { stopSignal = number; }
void OnSuspend(int) { suspendRequested = 1; }
void OnResume(int) { resumed = 1; }
void OnResize(int) { resized = 1; }

// The handler stays installed after a signal arrives. The empty mask lets other signals interrupt
// it, which does no harm to handlers that store one value.
void Catch(int number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends a waiting poll() or read()
  sigaction(number, &action, nullptr);
}

// Reads a request once. Signals that arrive before it is taken merge into one, so two quick
// resizes cause one redraw.
bool TakeFlag(volatile std::sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

// A lone ESC is the Escape key once this long has passed without the rest
// of an arrow key's sequence.
constexpr int kEscapeDelayMs = 25;

// Both forms of the arrow keys mean the arrows, whichever mode the terminal
// believes it is in: some terminals ignore the request for application keys.
void DefineArrowForms() {
  static const struct {
    const char* sequence;
    int code;
  } kForms[] = {
      {"\x1b[A", KEY_UP}, {"\x1b[B", KEY_DOWN}, {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
      {"\x1bOA", KEY_UP}, {"\x1bOB", KEY_DOWN}, {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
      {"\x1bOP", KEY_F(1)}, {"\x1b[11~", KEY_F(1)},
  };
  for (const auto& form : kForms) {
    // Only sequences without a meaning are added, so what terminfo defines for this terminal
    // stays. The definitions belong to the current screen, so this runs after newterm().
    if (key_defined(form.sequence) == 0) define_key(form.sequence, form.code);
  }
}

// Curses names the arrows with a modifier held (Shift, Ctrl, Alt) by
// terminfo's extended names: kLFT5, kRIT3, kUP, kDN5, ...
bool ArrowByName(int code, Key& key) {
  // Comparing only the start of the name drops the modifier: kLFT5 is plain Left. For any other
  // name `key` is left as it was.
  const char* name = keyname(code);
  if (name == nullptr) return false;
  if (std::strncmp(name, "kLFT", 4) == 0) key.kind = KeyKind::Left;
  else if (std::strncmp(name, "kRIT", 4) == 0) key.kind = KeyKind::Right;
  else if (std::strncmp(name, "kUP", 3) == 0) key.kind = KeyKind::Up;
  else if (std::strncmp(name, "kDN", 3) == 0) key.kind = KeyKind::Down;
  else return false;
  return true;
}

// Glyphs a terminal without UTF-8 draws from its line-drawing set, or as
// the nearest ASCII.
chtype NarrowGlyph(char32_t glyph) {
  // The ACS_ values are looked up in a table that curses fills when a screen starts, so this is a
  // switch evaluated at drawing time and not a constant table.
  if (glyph < 0x80) return static_cast<chtype>(glyph);
  switch (glyph) {
    case U'\u2591': return ACS_BOARD;
    case U'\u2592': return ACS_CKBOARD;
    case U'\u2588': return ACS_BLOCK;
    case U'\u00b7': return '.';
    case U'\u00d7': return 'x';
    case U'\u25b2': return '^';
    case U'\u25bc': return 'v';
    case U'\u25c0': return '<';
    case U'\u25b6': return '>';
    default: return '?';
  }
}

// kBright is not handled here, as its meaning depends on the number of colours; DrawRow deals with
// it.
attr_t AttributesOf(std::uint8_t attributes) {
  attr_t out = A_NORMAL;
  if (attributes & kBold) out |= A_BOLD;
  if (attributes & kDim) out |= A_DIM;
  if (attributes & kReverse) out |= A_REVERSE;
  if (attributes & kUnderline) out |= A_UNDERLINE;
  return out;
}

}  // namespace

void InstallStopHandlers() {
  Catch(SIGINT, OnStop);
  Catch(SIGTERM, OnStop);
  // A closed terminal window: leave as tidily as for Ctrl-C.
  Catch(SIGHUP, OnStop);
}

// From here on Ctrl-Z no longer stops the process by itself: the caller has to poll
// TakeSuspendRequest() and call Suspend().
void InstallScreenHandlers() {
  Catch(SIGTSTP, OnSuspend);
  Catch(SIGCONT, OnResume);
  Catch(SIGWINCH, OnResize);
}

bool StopRequested() { return stopSignal != 0; }
const volatile std::sig_atomic_t* StopFlag() { return &stopSignal; }
// The shell's convention for a death by signal: SIGINT, number 2, gives 130. It means something
// only once StopRequested() is true.
int StopExitStatus() { return 128 + stopSignal; }
bool TakeSuspendRequest() { return TakeFlag(suspendRequested); }
bool TakeResumed() { return TakeFlag(resumed); }
bool TakeResized() { return TakeFlag(resized); }

void UseLocaleOfEnvironment() { std::setlocale(LC_ALL, ""); }

// Answers for the locale set at this moment. A program starts in the "C" locale, so
// UseLocaleOfEnvironment() has to run first.
bool LocaleSpeaksUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool TerminalCanDraw(char* why, std::size_t capacity) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    std::snprintf(why, capacity, "TERM is not set");
    return false;
  }
  if (!isatty(STDOUT_FILENO)) {
    std::snprintf(why, capacity, "standard output is not a terminal");
    return false;
  }
  int error = 0;
  // With a place to store the error, setupterm() returns on failure; given a null pointer it would
  // print a message and end the process.
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    std::snprintf(why, capacity, "terminfo does not know the terminal type '%s'", term);
    return false;
  }
  const char* move = tigetstr("cup");
  // tigetstr() returns null for a missing capability and -1 for a name that is not a string
  // capability; both mean no cursor movement. "hc" marks a terminal that prints on paper.
  bool canMove = move != nullptr && move != reinterpret_cast<char*>(-1) && tigetflag("hc") <= 0;
  // Frees what setupterm() loaded, so newterm() later starts afresh. `move` points into that data,
  // hence the answer is worked out before.
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!canMove) {
    std::snprintf(why, capacity, "TERM is %s: the terminal cannot move its cursor", term);
    return false;
  }
  return true;
}

// `status` decides how `code` is read, as a curses key number or as a character; the two ranges
// overlap. False means the key has no use here.
bool KeyFromCurses(int status, unsigned int code, Key& key) {
  key = Key();
  if (status == KEY_CODE_YES) {
    switch (code) {
      case KEY_LEFT: key.kind = KeyKind::Left; return true;
      case KEY_RIGHT: key.kind = KeyKind::Right; return true;
      case KEY_UP: key.kind = KeyKind::Up; return true;
      case KEY_DOWN: key.kind = KeyKind::Down; return true;
      case KEY_ENTER: key.kind = KeyKind::Enter; return true;
      case KEY_BACKSPACE: key.kind = KeyKind::Backspace; return true;
      case KEY_F(1): key.kind = KeyKind::Help; return true;
      case KEY_HOME: key.kind = KeyKind::Home; return true;
      case KEY_END: key.kind = KeyKind::End; return true;
      default: return ArrowByName(static_cast<int>(code), key);
    }
  }
  if (status != OK) return false;
  switch (code) {
    // nonl() stops the terminal from turning Enter's carriage return into a newline, so both have
    // to count as Enter.
    case '\r':
    case '\n': key.kind = KeyKind::Enter; return true;
    case 0x1b: key.kind = KeyKind::Escape; return true;
    case 0x7f:
    case 0x08: key.kind = KeyKind::Backspace; return true;
    default: break;
  }
  // Other control characters have no text to insert: Ctrl-A arrives as 0x01 and is dropped.
  if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code > 0x10ffff) return false;
  std::string text;
  AppendUtf8(static_cast<char32_t>(code), text);
  // `key.text` needs room for five bytes: up to four of UTF-8 and the terminator.
  std::memcpy(key.text, text.data(), text.size());
  key.text[text.size()] = '\0';
  return true;
}

bool FullScreen::Enter(char* why, std::size_t capacity) {
  if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
    // If output is a terminal, input must be the one that failed; if neither is, output is named.
    std::snprintf(why, capacity, "standard %s is not a terminal", isatty(STDOUT_FILENO) ? "input" : "output");
    return false;
  }
  return Start(stdout, stdin, nullptr, why, capacity);
}

bool FullScreen::EnterOn(std::FILE* output, std::FILE* input, const char* terminalType, char* why,
                         std::size_t capacity) {
  return Start(output, input, terminalType, why, capacity);
}

bool FullScreen::Start(std::FILE* output, std::FILE* input, const char* terminalType, char* why,
                       std::size_t capacity) {
  // Starting twice keeps the running screen, and the new streams and type are ignored.
  if (screen_ != nullptr) return true;
  std::fflush(stdout);  // what was printed before goes to the shell's screen
  set_escdelay(kEscapeDelayMs);
  screen_ = newterm(terminalType, output, input);
  if (screen_ == nullptr) {
    const char* term = terminalType ? terminalType : std::getenv("TERM");
    std::snprintf(why, capacity, "curses cannot use the terminal type '%s'", term ? term : "");
    return false;
  }
  output_ = output;
  set_term(screen_);
  utf8_ = LocaleSpeaksUtf8();
  cbreak();  // keys at once; Ctrl-C and Ctrl-Z keep their signals
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // ReadKey() depends on this: with no key waiting, wget_wch() returns ERR at once.
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  curs_set(0);
  DefineArrowForms();
  colours_ = has_colors() && start_color() == OK && COLORS >= 8;
  if (colours_) {
    // Only after this succeeds may init_pair() take -1 for the terminal's own colours; PairFor()
    // substitutes white and black otherwise.
    defaultColours_ = use_default_colors() == OK;
    maxColours_ = COLORS;
  }
  // Colour pairs belong to one screen, so numbers from an earlier one are forgotten. Zero means
  // not yet made, and counting starts at 1 because curses keeps pair 0 for the default colours.
  std::memset(pairs_, 0, sizeof pairs_);
  nextPair_ = 1;
  Restore();
  return true;
}

void FullScreen::Leave() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  curs_set(1);
  // endwin() restores the terminal's modes and needs the screen that delscreen() then frees.
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
}

int FullScreen::Rows() const { return screen_ ? LINES : 0; }
int FullScreen::Columns() const { return screen_ ? COLS : 0; }

void FullScreen::Suspend() {
  if (screen_ != nullptr) endwin();
  // Stop the way an unhandled Ctrl-Z would, then take our handler back.
  signal(SIGTSTP, SIG_DFL);
  // The process stops inside this call and goes on from here after SIGCONT.
  raise(SIGTSTP);
  Catch(SIGTSTP, OnSuspend);
  // Waking up set the flag through OnResume; the Resize() below already does what it asks for.
  TakeResumed();
  Resize();  // the window may have changed while we were stopped
}

void FullScreen::Restore() {
  if (screen_ == nullptr) return;
  // After endwin, the next refresh takes the terminal's modes again.
  clearok(curscr, TRUE);
  wholeScreen_ = true;
}

void FullScreen::Resize() {
  if (screen_ == nullptr) return;
  winsize size;
  int fd = output_ ? fileno(output_) : STDOUT_FILENO;
  // If the size cannot be read or is reported as zero, curses keeps the size it has.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resize_term(size.ws_row, size.ws_col);
  Restore();
}

int FullScreen::PairFor(int fg, int bg) {
  if (!colours_) return 0;
  if (!defaultColours_) {
    if (fg < 0) fg = kWhite;
    if (bg < 0) bg = kBlack;
  }
  if (fg < 0 && bg < 0) return 0;
  // The + 1 gives the default colour, -1, slot 0. Pairs are made on first use: if foreground 2 on
  // the default background comes first, slot [3][0] gets pair 1, and later calls find it there.
  // When curses has no pairs left, the slot stays 0 and the text appears in default colours.
  short& pair = pairs_[fg + 1][bg + 1];
  if (pair == 0 && nextPair_ < COLOR_PAIRS) {
    init_pair(static_cast<short>(nextPair_), static_cast<short>(fg), static_cast<short>(bg));
    pair = static_cast<short>(nextPair_++);
  }
  return pair;
}

void FullScreen::DrawRow(const ScreenGrid& grid, int row) {
  for (int column = 0; column < grid.Columns() && column < COLS; ++column) {
    const GridCell& cell = grid.At(row, column);
    attr_t attributes = AttributesOf(cell.style.attributes);
    int fg = cell.style.fg;
    int bg = cell.style.bg;
    if (!colours_) {
      fg = bg = kDefaultColour;
    } else if ((cell.style.attributes & kBright) && fg >= 0) {
      // Sixteen colours: the bright half of the palette; else bold.
      if (maxColours_ >= 16) fg += 8;
      else attributes |= A_BOLD;
    }
    int pair = PairFor(fg, bg);
    if (utf8_) {
      wchar_t text[2] = {static_cast<wchar_t>(cell.glyph), L'\0'};
      cchar_t wide;
      setcchar(&wide, text, attributes, static_cast<short>(pair), nullptr);
      mvadd_wch(row, column, &wide);
    } else {
      mvaddch(row, column, NarrowGlyph(cell.glyph) | attributes | COLOR_PAIR(pair));
    }
  }
}

void FullScreen::Present(const ScreenGrid& grid) {
  if (screen_ == nullptr) return;
  set_term(screen_);
  bool sizeChanged = shown_.Rows() != grid.Rows() || shown_.Columns() != grid.Columns();
  // After a change of size, rows can no longer be compared with the old grid, and erase() removes
  // what lies outside the new one.
  if (wholeScreen_ || sizeChanged) {
    erase();
    shown_.Resize(grid.Rows(), grid.Columns());
    for (int row = 0; row < grid.Rows() && row < LINES; ++row) DrawRow(grid, row);
  } else {
    for (int row = 0; row < grid.Rows() && row < LINES; ++row)
      if (!grid.RowEquals(shown_, row)) DrawRow(grid, row);
  }
  shown_ = grid;
  wholeScreen_ = false;
  wnoutrefresh(stdscr);
  doupdate();
}

void FullScreen::Bell() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  beep();
}

bool FullScreen::ReadKey(Key& key) {
  if (screen_ == nullptr) return false;
  set_term(screen_);
  // Keys without a meaning are skipped, so false says that no input is waiting and a caller can
  // loop until then. KEY_RESIZE is skipped because size changes are reported through
  // TakeResized().
  for (;;) {
    wint_t code = 0;
    int status = wget_wch(stdscr, &code);
    if (status == ERR) return false;
    if (status == KEY_CODE_YES && code == KEY_RESIZE) continue;
    if (KeyFromCurses(status, static_cast<unsigned int>(code), key)) return true;
  }
}

}  // namespace tessarin
