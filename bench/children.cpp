/*
 * Wraps the system calls for running a helper program: find a port, make a folder, fork and exec
 * inside it, poll until it answers HTTP, then signal, reap and delete. The functions share no
 * state. The caller keeps the PID and folder in a child, which StopChild resets, so stopping it
 * twice does no harm.
 */
#include "children.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "http_readers.h"

namespace bench {

int FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks one for TCP. getsockname writes that number back into
    // `at`, and the UDP bind then asks for the same one.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&at), &length);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    bool both = bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    int port = ntohs(at.sin_port);
    close(tcp);
    close(udp);
    if (both) return port;
  }
  return -1;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& output) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // From here on this is the forked copy. _exit leaves without flushing the stdio buffers or
  // running the exit handlers it shares with the parent.
  if (chdir(dir.c_str()) != 0) _exit(127);
  if (!output.empty()) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
      close(out);
    }
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void StopChild(child* c) {
  if (c->pid > 0) {
    kill(c->pid, SIGTERM);
    for (int i = 0; i < 30 && waitpid(c->pid, nullptr, WNOHANG) == 0; ++i) SleepMs(100);
    // If the loop already reaped the child, this call returns -1 rather than 0, so no SIGKILL goes
    // to a PID that is no longer ours.
    if (waitpid(c->pid, nullptr, WNOHANG) == 0) {
      kill(c->pid, SIGKILL);
      waitpid(c->pid, nullptr, 0);
    }
  }
  c->pid = -1;
  if (!c->dir.empty()) {
    std::string remove = "rm -rf '" + c->dir + "'";
    if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", c->dir.c_str());
  }
  c->dir.clear();
}

std::string TempDir(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

bool WaitForHttp(int port, int timeoutMs) {
  std::string body;
  for (int waited = 0; waited < timeoutMs && !Interrupted(); waited += 100) {
    if (FetchOnce(port, "/servers.json", 1000, &body)) return true;
    SleepMs(100);
  }
  return false;
}

void RaiseOpenFiles() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

std::string AbsolutePath(const std::string& path) {
  char* absolute = realpath(path.c_str(), nullptr);
  if (absolute == nullptr) return "";
  std::string result = absolute;
  free(absolute);
  return result;
}

std::vector<int> ParseSizes(const char* text) {
  std::vector<int> sizes;
  for (const char* p = text; *p != '\0';) {
    // atoi stops at the comma by itself. "500,x,1000" gives 500, then 0 for the x, which is
    // dropped, then 1000.
    int n = atoi(p);
    if (n > 0) sizes.push_back(n);
    while (*p != '\0' && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return sizes;
}

}  // namespace bench
