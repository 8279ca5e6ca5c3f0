/*
 * Runs the server as a child process and ends it again. StartServer writes the settings into a
 * fresh folder, forks, and takes an answered PING as proof of a working server; an attempt without
 * an answer is ended before the next picks a new port. StopServer also clears up after a failed
 * start, as the folder stays in `dir` until then.
 */
#include "serverproc.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "udpio.h"

namespace bench {

namespace {

const int kStartAttempts = 5;

// Binding lets the system pick a port, which is released at once for the server to take; 0 means
// none was had.
int FreePort() {
  udp probe;
  if (!OpenUdp(&probe, 1 << 16)) return 0;
  int port = probe.port;
  CloseUdp(&probe);
  return port;
}

bool WriteSettings(const std::string& path, const std::string& settings, int port) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // The port line follows directly, so non-empty settings must end in a newline.
  fprintf(file, "%sport=%d\n", settings.c_str(), port);
  return fclose(file) == 0;
}

void ExecServer(const std::string& binary, const std::string& dir) {
  // The server must not outlive the generator, even when the generator is killed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // execl runs after this, so a relative `binary` would be looked up from the new folder.
  if (chdir(dir.c_str()) != 0) _exit(127);
  int out = open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
  execl(binary.c_str(), binary.c_str(), "server.conf", static_cast<char*>(nullptr));
  _exit(127);
}

// True once "PING" to the port is answered with "PONG" (within about 3 s).
bool Answers(server_process* s) {
  udp probe;
  if (!OpenUdp(&probe, 1 << 16)) return false;
  bool answered = false;
  char buffer[64];
  for (int tries = 0; tries < 30 && !answered && ServerRunning(s) && !Interrupted(); ++tries) {
    SendText(probe, s->port, "PING");
    // Four letters and the zero byte make 5.
    answered = Receive(probe, buffer, sizeof buffer, 100) == 5 && strcmp(buffer, "PONG") == 0;
  }
  CloseUdp(&probe);
  return answered;
}

}  // namespace

bool ServerRunning(server_process* s) {
  // waitpid with -1 would ask about any child. A child that has ended is reaped below, and later
  // calls get -1, so both read as not running.
  if (s->pid <= 0) return false;
  int status;
  return waitpid(s->pid, &status, WNOHANG) == 0;
}

bool StartServer(const std::string& binary, const std::string& settings, server_process* s) {
  char folder[] = "/tmp/tessarin-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  s->dir = folder;
  for (int attempt = 0; attempt < kStartAttempts && !Interrupted(); ++attempt) {
    s->port = FreePort();
    if (s->port == 0 || !WriteSettings(s->dir + "/server.conf", settings, s->port)) return false;
    fflush(stdout);
    s->pid = fork();
    if (s->pid == 0) ExecServer(binary, s->dir);
    if (s->pid < 0) return false;
    if (Answers(s)) return true;
    // The port may have been taken meanwhile: stop this one and try another.
    pid_t failed = s->pid;
    kill(failed, SIGKILL);
    waitpid(failed, nullptr, 0);
    s->pid = -1;
  }
  return false;
}

void StopServer(server_process* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGTERM);
    int64_t start = NowNs();
    int status;
    while (waitpid(s->pid, &status, WNOHANG) == 0) {
      if (NowNs() - start > 3000000000LL) {
        kill(s->pid, SIGKILL);
        waitpid(s->pid, &status, 0);
        break;
      }
      SleepMs(10);
    }
    s->pid = -1;
  }
  if (!s->dir.empty()) {
    unlink((s->dir + "/server.conf").c_str());
    unlink((s->dir + "/server.out").c_str());
    rmdir(s->dir.c_str());
    s->dir.clear();
  }
}

}  // namespace bench
