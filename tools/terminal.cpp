#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessarin {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t suspendRequested = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t resized = 0;

void OnStop(int number) { stopSignal = number; }
void OnSuspend(int) { suspendRequested = 1; }
void OnResume(int) { resumed = 1; }
void OnResize(int) { resized = 1; }

void Catch(int number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends a waiting poll() or read()
  sigaction(number, &action, nullptr);
}

bool TakeFlag(volatile std::sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

bool NameSaysUtf8(const char* value) {
  if (value == nullptr) return false;
  return std::strstr(value, "UTF-8") || std::strstr(value, "utf-8") || std::strstr(value, "UTF8") ||
         std::strstr(value, "utf8");
}

// The first of the locale variables that is set decides, as in the C library.
const char* LocaleName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

void InstallStopHandlers() {
  Catch(SIGINT, OnStop);
  Catch(SIGTERM, OnStop);
  // A closed terminal window: leave as tidily as for Ctrl-C.
  Catch(SIGHUP, OnStop);
}

void InstallScreenHandlers() {
  Catch(SIGTSTP, OnSuspend);
  Catch(SIGCONT, OnResume);
  Catch(SIGWINCH, OnResize);
}

bool StopRequested() { return stopSignal != 0; }
const volatile std::sig_atomic_t* StopFlag() { return &stopSignal; }
int StopExitStatus() { return 128 + stopSignal; }
bool TakeSuspendRequest() { return TakeFlag(suspendRequested); }
bool TakeResumed() { return TakeFlag(resumed); }
bool TakeResized() { return TakeFlag(resized); }

bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

bool TerminalSpeaksUtf8() { return NameSaysUtf8(LocaleName()); }

bool TerminalSize(int& columns, int& rows) {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

bool FullScreen::Enter(bool rawKeys) {
  if (!isatty(STDOUT_FILENO)) return false;
  rawKeys_ = rawKeys;
  if (rawKeys && !savedModes_) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &original_) != 0) return false;
    savedModes_ = true;
  }
  active_ = true;
  ApplyModes();
  return true;
}

void FullScreen::ApplyModes() {
  if (rawKeys_ && savedModes_) {
    termios raw = original_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  // Own screen, cursor hidden, the shell's screen left untouched beneath.
  std::fflush(stdout);  // what was printed before goes to the shell's screen
  const char enter[] = "\x1b[?1049h\x1b[?25l";
  Write(enter, sizeof enter - 1);
  Invalidate();
}

void FullScreen::Leave() {
  if (!active_) return;
  active_ = false;
  const char leave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
  Write(leave, sizeof leave - 1);
  if (rawKeys_ && savedModes_) tcsetattr(STDIN_FILENO, TCSANOW, &original_);
}

void FullScreen::Suspend() {
  bool wasActive = active_;
  Leave();
  // Stop the way an unhandled Ctrl-Z would, then take our handler back.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  Catch(SIGTSTP, OnSuspend);
  TakeResumed();
  if (wasActive) Enter(rawKeys_);
}

void FullScreen::Restore() {
  if (active_) ApplyModes();
}

void FullScreen::Present(const char* text) {
  std::string output;
  if (clearFirst_) output = "\x1b[H\x1b[2J";
  clearFirst_ = false;
  std::size_t row = 0;
  for (const char* line = text; *line; ++row) {
    const char* end = std::strchr(line, '\n');
    std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    std::string content(line, length);
    if (row >= shown_.size() || shown_[row] != content) {
      // Go to the line, write it, and clear what an older, longer line left.
      output += "\x1b[" + std::to_string(row + 1) + ";1H" + content + "\x1b[0m\x1b[K";
      if (row >= shown_.size()) shown_.resize(row + 1);
      shown_[row] = content;
    }
    line += length + (end ? 1 : 0);
  }
  if (row < shown_.size()) {
    // The new picture is shorter: clear everything below it.
    output += "\x1b[" + std::to_string(row + 1) + ";1H\x1b[J";
    shown_.resize(row);
  }
  Write(output);
}

int FullScreen::ReadInput(char* buffer, int capacity) {
  ssize_t got = read(STDIN_FILENO, buffer, static_cast<std::size_t>(capacity));
  return got > 0 ? static_cast<int>(got) : 0;
}

void FullScreen::Write(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace tessarin
