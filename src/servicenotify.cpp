#include "servicenotify.h"

#include "ticks.h"

bool servicenotify::Open(Uint32 now) {
  if (!socket.Open()) return false;
  watchdogMs = notifysocket::WatchdogIntervalMs();
  lastBeat = now;
  return true;
}

void servicenotify::Ready(const char* status) { socket.Ready(status); }

void servicenotify::Status(const char* status) { socket.Status(status); }

void servicenotify::Poll(Uint32 now) {
  if (watchdogMs == 0 || !ticks::IsDue(now, lastBeat + watchdogMs)) return;
  lastBeat = now;
  socket.Send("WATCHDOG=1");
}

// So that the manager shows the service as stopping while it exits.
void servicenotify::Stopping() { socket.Send("STOPPING=1"); }

bool servicenotify::NextDeadline(Uint32* at) const {
  if (watchdogMs == 0) return false;
  *at = lastBeat + watchdogMs;
  return true;
}
