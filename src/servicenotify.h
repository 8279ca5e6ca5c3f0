// The service manager's notify protocol: one datagram of "KEY=value" lines to
// the Unix socket named by $NOTIFY_SOCKET ("READY=1", "STATUS=…",
// "WATCHDOG=1"). Without that variable nothing is sent.
#pragma once

#include "notifysocket.h"
#include "supervisor.h"

class servicenotify : public supervisor {
 public:
  notifysocket socket;
  Uint32 watchdogMs = 0;     // 0: no watchdog; else half of $WATCHDOG_USEC
  Uint32 lastBeat = 0;

  // Reads $NOTIFY_SOCKET and $WATCHDOG_USEC; false when no manager listens.
  bool Open(Uint32 now);
  void Ready(const char* status) override;
  void Status(const char* status) override;
  void Poll(Uint32 now) override;
  bool NextDeadline(Uint32* at) const override;
};
