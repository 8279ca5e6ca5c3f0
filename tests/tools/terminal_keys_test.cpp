// The keys of tessarin-play as curses decodes them from what a terminal
// sends: the real terminal layer on a pseudo-terminal, fed bytes from the
// other side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "terminal.h"
#include "udp_client.h"

using namespace tessarin;

namespace {

// One key as text, so that a whole sequence compares in one line.
std::string Name(const Key& key) {
  switch (key.kind) {
    case KeyKind::Left: return "Left";
    case KeyKind::Right: return "Right";
    case KeyKind::Up: return "Up";
    case KeyKind::Down: return "Down";
    case KeyKind::Enter: return "Enter";
    case KeyKind::Escape: return "Esc";
    case KeyKind::Backspace: return "Backspace";
    case KeyKind::Help: return "F1";
    case KeyKind::Home: return "Home";
    case KeyKind::End: return "End";
    case KeyKind::Character: return key.text;
  }
  return "?";
}

// A pseudo-terminal with the terminal layer on its far side.
class PseudoTerminal {
 public:
  bool Open(const char* type) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    in_ = fdopen(slave, "r");
    out_ = fdopen(dup(slave), "w");
    fcntl(master_, F_SETFL, O_NONBLOCK);
    char why[200];
    bool entered = screen_.EnterOn(out_, in_, type, why, sizeof why);
    Drain();
    return entered;
  }
  ~PseudoTerminal() {
    screen_.Leave();
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (master_ >= 0) close(master_);
  }
  void Type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
  }
  // The keys that arrive within `waitMs` (an ESC needs its short wait).
  std::string Keys(int waitMs) {
    std::string names;
    long long until = MonotonicMs() + waitMs;
    while (MonotonicMs() < until) {
      Key key;
      while (screen_.ReadKey(key)) names += (names.empty() ? "" : " ") + Name(key);
      Drain();
      usleep(2000);
    }
    return names;
  }
  FullScreen& Screen() { return screen_; }

 private:
  // What curses writes to the terminal must be read away, or it blocks.
  void Drain() {
    char buffer[4096];
    while (read(master_, buffer, sizeof buffer) > 0) {
    }
  }

  int master_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  FullScreen screen_;
};

TEST(TerminalKeys, TurnsTerminalBytesIntoKeys) {
  struct Case {
    std::vector<std::string> reads;
    const char* keys;
  };
  const Case cases[] = {
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, "Up Down Right Left"},     // ESC [ form
      {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, "Up Down Right Left"},     // ESC O form (application cursor keys)
      {{"\x1b[1;5C"}, "Right"},                                 // with a modifier held
      {{" ad"}, "  a d"},                                        // space and letters
      {{"\x1b"}, "Esc"},                                         // ESC alone, nothing after it
      {{"\x1b", "[D"}, "Left"},                                  // a sequence cut between two reads
      {{"\x1bx"}, "Esc x"},                                      // ESC then a plain key
      {{"\x1b\x1b[C"}, "Esc Right"},
      {{"\r\n\x7f\x08"}, "Enter Enter Backspace Backspace"},
      {{"\x1b[15~q"}, "q"},                                      // a function key means nothing
      {{"\x1b[C\x1b[C\x1b[C x"}, "Right Right Right   x"},      // keys pressed quickly, in order
      {{"\x1bOP?"}, "F1 ?"},                                     // the rules
      {{"\x1bOH\x1bOF"}, "Home End"},                            // a replay's start and end
      {{"\xc3\xa9"}, "\xc3\xa9"},                                // a character beyond ASCII, whole
  };
  // Characters beyond ASCII come whole in a UTF-8 locale, as the tools set it.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open("xterm"));
    for (const std::string& bytes : c.reads) terminal.Type(bytes);
    EXPECT_EQ(terminal.Keys(150), c.keys);
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

// Terminfo decides the colours: none for vt100 and xterm-mono, eight and
// more for xterm and tmux's own types.
TEST(TerminalKeys, TerminfoDecidesColours) {
  struct Case {
    const char* type;
    bool colours;
  };
  const Case cases[] = {{"vt100", false}, {"xterm-mono", false}, {"xterm", true}, {"xterm-256color", true},
                        {"screen", true}};
  for (const Case& c : cases) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open(c.type)) << c.type;
    EXPECT_EQ(terminal.Screen().Colours(), c.colours) << c.type;
  }
}

TEST(TerminalKeys, DumbAndUnknownTerminalsAreNamed) {
  struct Case {
    const char* term;
    const char* why;
  };
  const Case cases[] = {
      {"dumb", "TERM is dumb: the terminal cannot move its cursor"},
      {"no-such-terminal-xyz", "terminfo does not know the terminal type 'no-such-terminal-xyz'"},
  };
  // TerminalCanDraw looks at standard output: give it a pseudo-terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  const char* oldTerm = getenv("TERM");
  std::string keep = oldTerm ? oldTerm : "";
  for (const Case& c : cases) {
    setenv("TERM", c.term, 1);
    dup2(slave, STDOUT_FILENO);
    char why[200] = "";
    bool can = TerminalCanDraw(why, sizeof why);
    dup2(saved, STDOUT_FILENO);
    EXPECT_FALSE(can) << c.term;
    EXPECT_STREQ(why, c.why);
  }
  if (oldTerm) setenv("TERM", keep.c_str(), 1);
  else unsetenv("TERM");
  close(saved);
  close(slave);
  close(master);
}

}  // namespace
