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
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort();
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text);
// Polls a file until it contains `needle` or `timeoutMs` passes.
bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs);
// A fresh private folder for one test's files.
std::string MakeTempFolder();
