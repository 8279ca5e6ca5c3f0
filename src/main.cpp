// Entry point of the Tessarin dedicated server.
#include <SDL.h>
#include <signal.h>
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

// A request to stop (the service manager's SIGTERM, Ctrl-C) ends the server at
// once with status 0: the game lives in memory only, so nothing is left to
// save. Handled rather than left to the default, because the first process
// of a container ignores a signal it does not handle.
void StopAtOnce(int) { _exit(0); }

void StopOnRequest() {
  struct sigaction stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = StopAtOnce;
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
  StopOnRequest();
  static server Server;
  Server.serve(filename);
  net::Stop();
  return 0;
}
