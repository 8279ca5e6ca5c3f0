#include "echo.h"

#include <poll.h>
#include <sys/socket.h>

#include "clock.h"

namespace bench {

namespace {

void Serve(echo* e) {
  char buffer[2048];
  while (!e->stop && !Interrupted()) {
    // Blocks in poll like a server waiting on its socket; the time-out only
    // lets it notice the stop.
    pollfd waiting = {e->sock.Fd(), POLLIN, 0};
    if (poll(&waiting, 1, 50) != 1) continue;
    int from = 0;
    for (int size; (size = e->sock.Receive(buffer, sizeof buffer, 0, &from)) >= 0;)
      e->sock.SendRaw(from, buffer, static_cast<size_t>(size));
  }
}

}  // namespace

bool StartEcho(echo* e) {
  // The queue a socket gets by default (the server does not set its own):
  // the kernel doubles what it is given, 106496 becomes 212992 bytes.
  if (!e->sock.Open(106496)) return false;
  e->stop = false;
  e->worker = std::thread(Serve, e);
  return true;
}

void StopEcho(echo* e) {
  e->stop = true;
  if (e->worker.joinable()) e->worker.join();
  e->sock.Close();
}

}  // namespace bench
