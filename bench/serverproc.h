// The server under test in a process of its own, with a configuration written
// for the benchmark into a fresh folder and a free loopback port.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

struct server_process {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
};

// Starts `binary` with `settings` plus a free port; true once it answers "PING".
bool StartServer(const std::string& binary, const std::string& settings, server_process* s);

// SIGTERM, then SIGKILL when it has not ended within 3 s; removes the folder.
void StopServer(server_process* s);

bool ServerRunning(server_process* s);

}  // namespace bench
