// Entry point of the Tessarin dedicated server.
#include <SDL.h>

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
  Server.serve(filename);
  net::Stop();
  return 0;
}
