/*
 * Drives a private tmux server through shell commands: Start fixes the socket path and the session
 * name that later calls address, Run collects tmux's answers through a file in the same folder,
 * and WaitForScreen polls Capture.
 */
#include "tmux_terminal.h"

#include <unistd.h>

#include <cstdlib>

#include "monotonic.h"
#include "scratchfiles.h"

bool TmuxTerminal::Available() { return system("command -v tmux >/dev/null 2>&1") == 0; }

bool TmuxTerminal::Start(const std::string& folder, int columns, int rows, const std::string& command) {
  folder_ = folder;
  // -u: block characters whatever the test's own locale says.
  tmux_ = "tmux -u -S " + folder + "/tmux.sock";
  // The command sits inside single quotes, so a quote in it would end the argument early.
  std::string start = tmux_ + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                      " -s test '" + command + "'";
  running_ = system(start.c_str()) == 0;
  return running_;
}

std::string TmuxTerminal::Run(const std::string& arguments) {
  std::string output = folder_ + "/tmux-output.txt";
  std::string command = tmux_ + " " + arguments + " > " + output + " 2>/dev/null";
  // A failed tmux call gives an empty string, so WaitForScreen simply polls again.
  if (system(command.c_str()) != 0) return std::string();
  return ReadWholeFile(output);
}

std::string TmuxTerminal::Capture(bool attributes) {
  return Run(std::string("capture-pane -p ") + (attributes ? "-e " : "") + "-t test");
}

bool TmuxTerminal::WaitForScreen(const std::string& needle, int timeoutMs, std::string* screen) {
  long long deadline = NowMs() + timeoutMs;
  std::string shown;
  bool found = false;
  while (!found && NowMs() < deadline) {
    shown = Capture();
    found = shown.find(needle) != std::string::npos;
    if (!found) usleep(50 * 1000);
  }
  if (screen != nullptr) *screen = shown;
  return found;
}

bool TmuxTerminal::SendKeys(const std::string& keys, bool literal) {
  // Unquoted keys are split by the shell into separate tmux arguments; literal text must hold no
  // single quote.
  std::string command = tmux_ + " send-keys -t test " + (literal ? "-l '" + keys + "'" : keys);
  return system(command.c_str()) == 0;
}

std::string TmuxTerminal::Display(const std::string& format) {
  std::string shown = Run("display-message -p -t test '" + format + "'");
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

void TmuxTerminal::Stop() {
  if (!running_) return;
  // Cleared first, so the destructor does nothing after an explicit Stop.
  running_ = false;
  std::string stop = tmux_ + " kill-server 2>/dev/null";
  if (system(stop.c_str()) != 0) return;
}
