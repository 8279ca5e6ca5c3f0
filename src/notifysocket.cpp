/*
 * Reports state to the service manager over a datagram socket. Open stores the address and creates
 * the socket, and Ready and Status format a text that Send addresses anew each time. Until Open
 * succeeds, Send just returns false.
 */
#include "notifysocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

notifysocket::~notifysocket() {
  if (fd >= 0) close(fd);
}

bool notifysocket::Open() {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return false;
  size_t length = strlen(name);
  // At most 107 bytes fit, and only a file path or an abstract name is accepted.
  if (length >= sizeof path || (name[0] != '/' && name[0] != '@')) return false;
  memcpy(path, name, length);
  if (path[0] == '@') path[0] = '\0';  // an abstract socket
  pathLength = static_cast<unsigned>(length);
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd >= 0;
}

bool notifysocket::Send(const char* message) const {
  if (fd < 0) return false;
  sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, pathLength);
  // Only the bytes in use count: in an abstract name, trailing zeros would name a different
  // socket.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLength);
  return sendto(fd, message, strlen(message), MSG_DONTWAIT | MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), size) >= 0;
}

bool notifysocket::Ready(const char* status) const {
  char message[256];
  snprintf(message, sizeof message, "READY=1\nMAINPID=%ld\nSTATUS=%s", static_cast<long>(getpid()), status);
  return Send(message);
}

bool notifysocket::Status(const char* status) const {
  char message[256];
  snprintf(message, sizeof message, "STATUS=%s", status);
  return Send(message);
}

unsigned notifysocket::WatchdogIntervalMs() {
  const char* usec = getenv("WATCHDOG_USEC");
  if (usec == nullptr || *usec == '\0') return 0;
  const char* pid = getenv("WATCHDOG_PID");
  if (pid != nullptr && *pid != '\0' && strtol(pid, nullptr, 10) != getpid()) return 0;
  unsigned long long micro = strtoull(usec, nullptr, 10);
  // Converts to milliseconds and halves in one step: 30000000 gives 15000.
  unsigned long long half = micro / 2000;
  // An interval under 2000 microseconds becomes 1, since 0 would mean no watchdog.
  if (half == 0) return micro > 0 ? 1 : 0;
  return half > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<unsigned>(half);
}
