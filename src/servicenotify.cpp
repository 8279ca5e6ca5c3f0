/*
 * Forwards status texts to the notify socket and paces the watchdog heartbeats from the interval
 * and start time that Open stores.
 */
#include "servicenotify.h"

bool servicenotify::Open(Uint32 now) {
  if (!socket.Open()) return false;
  watchdogMs = notifysocket::WatchdogIntervalMs();
  lastBeat = now;
  return true;
}

void servicenotify::Ready(const char* status) { socket.Ready(status); }

void servicenotify::Status(const char* status) { socket.Status(status); }

void servicenotify::Poll(Uint32 now) {
  // The signed difference keeps the comparison right when the 32-bit clock wraps past zero.
  if (watchdogMs == 0 || static_cast<Sint32>(now - (lastBeat + watchdogMs)) < 0) return;
  lastBeat = now;
  socket.Send("WATCHDOG=1");
}

bool servicenotify::NextDeadline(Uint32* at) const {
  if (watchdogMs == 0) return false;
  *at = lastBeat + watchdogMs;
  return true;
}
