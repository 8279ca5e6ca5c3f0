#include "servicenotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ticks.h"

namespace {

// The watchdog interval the manager asks for, if it asks this process.
Uint32 WatchdogIntervalMs() {
  const char* usec = getenv("WATCHDOG_USEC");
  if (usec == nullptr || *usec == '\0') return 0;
  const char* pid = getenv("WATCHDOG_PID");
  if (pid != nullptr && *pid != '\0' && strtol(pid, nullptr, 10) != getpid()) return 0;
  unsigned long long micro = strtoull(usec, nullptr, 10);
  // Beat at half the interval, so that one late pass does not count as a hang.
  unsigned long long half = micro / 2000;
  if (half == 0) return micro > 0 ? 1 : 0;
  return half > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<Uint32>(half);
}

}  // namespace

servicenotify::~servicenotify() {
  if (fd >= 0) close(fd);
}

bool servicenotify::Open(Uint32 now) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return false;
  size_t length = strlen(name);
  if (length >= sizeof path || (name[0] != '/' && name[0] != '@')) return false;
  memcpy(path, name, length);
  if (path[0] == '@') path[0] = '\0';  // an abstract socket
  pathLength = static_cast<unsigned>(length);
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  watchdogMs = WatchdogIntervalMs();
  lastBeat = now;
  return true;
}

bool servicenotify::Send(const char* message) const {
  if (fd < 0) return false;
  sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, pathLength);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLength);
  return sendto(fd, message, strlen(message), MSG_DONTWAIT | MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), size) >= 0;
}

void servicenotify::Ready(const char* status) {
  char message[256];
  snprintf(message, sizeof message, "READY=1\nMAINPID=%ld\nSTATUS=%s", static_cast<long>(getpid()), status);
  Send(message);
}

void servicenotify::Status(const char* status) {
  char message[256];
  snprintf(message, sizeof message, "STATUS=%s", status);
  Send(message);
}

void servicenotify::Poll(Uint32 now) {
  if (watchdogMs == 0 || !ticks::IsDue(now, lastBeat + watchdogMs)) return;
  lastBeat = now;
  Send("WATCHDOG=1");
}

// So that the manager shows the service as stopping while it exits.
void servicenotify::Stopping() { Send("STOPPING=1"); }

bool servicenotify::NextDeadline(Uint32* at) const {
  if (watchdogMs == 0) return false;
  *at = lastBeat + watchdogMs;
  return true;
}
