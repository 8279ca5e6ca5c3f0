// The real server binary on a port that was free a moment before, with the
// caller's settings written into a fresh folder: started, waited for (bounded)
// until it answers "PING", stopped by its process id. For the soak, the tests
// of the binary and the tools, and the benchmark.
#pragma once

#include <string>

#include "childprocess.h"

class liveserver {
 public:
  liveserver() = default;
  ~liveserver() { Stop(); }
  liveserver(const liveserver&) = delete;
  liveserver& operator=(const liveserver&) = delete;

  // Starts `binary` with `settings` ("name=value" lines, each ending in a
  // newline) and "port=" a free port; true once it answers "PING" with
  // "PONG". A memory checker named by TESSARIN_SERVER_WRAPPER goes in front.
  bool Start(const std::string& binary, const std::string& settings);
  bool Running() { return process.Running(); }
  // SIGTERM, then SIGKILL when it has not ended within 5 s; removes the folder.
  void Stop();
  // Standard output and error of the server.
  std::string OutputPath() const { return folder + "/server.out"; }

  int port = 0;
  std::string folder;
  childprocess process;
  // Asked while waiting for an answer; true gives up (the benchmark's Ctrl-C).
  bool (*abandon)() = nullptr;
};

// Sends "PING" to 127.0.0.1:port every `everyMs` until exactly "PONG" comes
// back; false when none did within `timeoutMs`.
bool AnswersPing(int port, int timeoutMs, int everyMs = 100, bool (*abandon)() = nullptr);
