// A terminal for a test: a private tmux server (its own socket file, so
// nothing else is touched) running one shell command in a window of a given
// size, typed into with send-keys and read with capture-pane.
#pragma once

#include <string>

class TmuxTerminal {
 public:
  TmuxTerminal() = default;
  ~TmuxTerminal() { Stop(); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  static bool Available();
  // `command` must not contain single quotes.
  bool Start(const std::string& folder, int columns, int rows, const std::string& command);
  // The screen as text; with `attributes`, with its colour codes.
  std::string Capture(bool attributes = false);
  // Polls the screen until it shows `needle`; the last screen in `screen`.
  bool WaitForScreen(const std::string& needle, int timeoutMs, std::string* screen = nullptr);
  // tmux key names ("Left", "C-c", "q"), space-separated, or with `literal`
  // the text as typed.
  bool SendKeys(const std::string& keys, bool literal = false);
  // A tmux format about the pane, e.g. "#{cursor_flag}".
  std::string Display(const std::string& format);
  void Stop();

 private:
  std::string Run(const std::string& arguments);

  std::string tmux_;
  std::string folder_;
  bool running_ = false;
};
