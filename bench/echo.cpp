#include "echo.h"

#include <poll.h>
#include <sys/socket.h>

#include "clock.h"

namespace bench {

namespace {

void Serve(echo* e) {
  char buffer[2048];
  sockaddr_storage from;
  while (!e->stop && !Interrupted()) {
    // Blocks in poll like a server waiting on its socket; the time-out only
    // lets it notice the stop.
    pollfd waiting = {e->sock.fd, POLLIN, 0};
    if (poll(&waiting, 1, 50) != 1) continue;
    for (;;) {
      socklen_t length = sizeof from;
      ssize_t size = recvfrom(e->sock.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 0) break;
      sendto(e->sock.fd, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
}

}  // namespace

bool StartEcho(echo* e) {
  // The queue a socket gets by default (the server does not set its own):
  // the kernel doubles what it is given, 106496 becomes 212992 bytes.
  if (!OpenUdp(&e->sock, 106496)) return false;
  e->stop = false;
  e->worker = std::thread(Serve, e);
  return true;
}

void StopEcho(echo* e) {
  e->stop = true;
  if (e->worker.joinable()) e->worker.join();
  CloseUdp(&e->sock);
}

}  // namespace bench
