// Child processes for the end-to-end tests: started with their output in a
// file, waited for with a deadline, and always stopped by their own PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] with standard output and error going to `outputPath`.
  bool Start(const std::vector<std::string>& argv, const std::string& outputPath);
  // Waits up to `timeoutMs` for the process to end. On success `status` is
  // its exit status, or 128 + signal number when a signal ended it.
  bool WaitForExit(int timeoutMs, int& status);
  // SIGTERM, a short grace, then SIGKILL; does nothing once it has ended.
  void Stop();
  // Sends `number` to this child only; false once it has ended.
  bool Signal(int number);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A terminal for a test: a private tmux server (its own socket file, so
// nothing else is touched) running one shell command in a window of a given
// size, typed into with send-keys and read with capture-pane.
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

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort();
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text);
// Polls a file until it contains `needle` or `timeoutMs` passes.
bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs);
// A fresh private folder for one test's files.
std::string MakeTempFolder();
