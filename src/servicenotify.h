// The service manager's notify protocol: one datagram of "KEY=value" lines to
// the Unix socket named by $NOTIFY_SOCKET ("READY=1", "STATUS=…",
// "WATCHDOG=1", "STOPPING=1"). Without that variable nothing is sent.
#pragma once

#include "supervisor.h"

class servicenotify : public supervisor {
 public:
  int fd = -1;
  char path[108] = {0};      // the socket's address; a leading 0 for an abstract one
  unsigned pathLength = 0;   // bytes of `path` that count
  Uint32 watchdogMs = 0;     // 0: no watchdog; else half of $WATCHDOG_USEC
  Uint32 lastBeat = 0;

  ~servicenotify() override;
  // Reads $NOTIFY_SOCKET and $WATCHDOG_USEC; false when no manager listens.
  bool Open(Uint32 now);
  void Ready(const char* status) override;
  void Status(const char* status) override;
  void Poll(Uint32 now) override;
  bool NextDeadline(Uint32* at) const override;
  void Stopping() override;
  // Sends one message; never waits (a full socket loses it).
  bool Send(const char* message) const;
};
