// The programs a benchmark starts beside itself: free loopback ports, a child
// in a scratch folder of its own, and stopping it by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct child {
  pid_t pid = -1;
  std::string dir;  // removed with the child when not empty
};

// A port free for both UDP and TCP on 127.0.0.1 (the metaserver's default
// uses one number for both); -1 when none was found.
int FreePort();

// Starts argv[0] (an absolute path) in `dir`, its output to `output` when
// that is not empty; the PID, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& output = "");

// SIGTERM, up to three seconds, then SIGKILL; then removes the folder.
void StopChild(child* c);

// A fresh folder /tmp/NAME-XXXXXX; empty when it could not be made.
std::string TempDir(const char* name);

// Until the web side at `port` answers /servers.json, within `timeoutMs`.
bool WaitForHttp(int port, int timeoutMs);

// As many open files as the hard limit allows: thousands of sockets.
void RaiseOpenFiles();

// The absolute form of `path`; empty when nothing is there.
std::string AbsolutePath(const std::string& path);

// The steps named on the command line ("500,1000"); numbers below 1 are skipped.
std::vector<int> ParseSizes(const char* text);

}  // namespace bench
