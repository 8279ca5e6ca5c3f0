// A program run by a test, the soak or the benchmark in a process of its own:
// started with its output in a file or on pipes, waited for with a deadline,
// and always stopped by its own process id. It never outlives the process
// that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How to start a child; everything but `argv` may be left as it is.
struct launch {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::string folder;                    // working folder; empty: ours
  std::string output;                    // file for standard output and error; empty: ours
  bool pipes = false;                    // standard output and error on two pipes instead
  std::vector<std::string> environment;  // "NAME=value" to set, "NAME=" to unset
  std::string wrapper;                   // a command put in front through /bin/sh (a memory checker)
};

class childprocess {
 public:
  childprocess() = default;
  ~childprocess() { Stop(); }
  childprocess(const childprocess&) = delete;
  childprocess& operator=(const childprocess&) = delete;

  bool Start(const launch& how);
  // Runs argv[0] with standard output and error going to `outputPath`.
  bool Start(const std::vector<std::string>& argv, const std::string& outputPath);

  // Waits up to `timeoutMs` for the process to end. On success `status` is
  // its exit status, or 128 + signal number when a signal ended it.
  bool WaitForExit(int timeoutMs, int& status);
  // Whether it has not ended yet; an ended child is reaped here.
  bool Running();
  // Sends `number` to this child only; false once it has ended.
  bool Signal(int number);
  // SIGTERM first, so that a memory checker in front can write its report;
  // SIGKILL when it has not ended within `graceMs`. Nothing once it has ended.
  void Stop(int graceMs = 5000);

  // With `pipes`: what it printed within `timeoutMs`, up to and including a
  // newline (read a byte at a time, so that the next line stays in the pipe).
  std::string OutputLine(int timeoutMs);
  std::string ErrorLine(int timeoutMs);

  pid_t Pid() const { return pid; }
  // The status of the ended child, as WaitForExit gives it; -1 while running.
  int Status() const { return status; }

 private:
  void Ended(int raw);
  void ClosePipes();

  pid_t pid = -1;
  int status = -1;
  int output = -1;
  int errors = -1;
};
