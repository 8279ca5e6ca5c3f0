// Entry point of the Tessarin dedicated server.
#include <SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net.h"
#include "server.h"
#include "ticks.h"

namespace {

void PrintHelp() {
  fputs("Tessarin dedicated server 1.2.1\n", stdout);
  fputs("\n", stdout);
  fputs("Usage: ./tessarind [configfilename]\n", stdout);
  fputs("If no config file is specified, server.conf is used.\n", stdout);
}

server* running = nullptr;

// A request to stop (the service manager's SIGTERM, Ctrl-C) ends the loop at
// the end of its pass, and the server exits with status 0: the game lives in
// memory only, so nothing is left to save, but the operator's log and the
// service manager hear of the stop. Handled rather than left to the default,
// also because the first process of a container ignores a signal it does not
// handle.
//
// The loop may be waiting for a datagram, on an idle server for days, and the
// networking library's wait goes on through signals: an empty datagram to the
// server's own port ends it (nothing but calls safe in a signal handler).
void StopAfterThisPass(int sig) {
  running->stopSignal = sig;
  int port = running->ownPort;
  if (port <= 0) return;  // not listening yet: the loop sees the flag first
  int saved = errno;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) {
    sockaddr_in self;
    memset(&self, 0, sizeof self);
    self.sin_family = AF_INET;
    self.sin_port = htons(static_cast<uint16_t>(port));
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    close(fd);
  }
  errno = saved;
}

void StopOnRequest(server* s) {
  running = s;
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = StopAfterThisPass;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The tick counter starts with the library itself; the timer flag would add
  // a thread that wakes every millisecond for callbacks the server never uses.
  // No parachute either: a crash must reach the service manager as the signal
  // it is, with its core dump, not as an exit status from a signal handler.
  if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0) {
    printf("Couldn't init SDL:%s\n", SDL_GetError());
    return 1;
  }
  atexit(SDL_Quit);
  srand(ticks::Now());
  const char* filename = argc > 1 ? argv[1] : "server.conf";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      exit(1);
    }
  }
  net::Start();
  static server Server;
  StopOnRequest(&Server);
  Server.serve(filename);
  net::Stop();
  return 0;
}
