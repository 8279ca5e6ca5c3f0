// Whoever supervises the server from outside: the service manager today, a
// fleet's agent tomorrow. Each is told when the server is ready, what it is
// doing (one status line), and, by its own pace, that the loop is alive. The
// main loop asks each for its next deadline, so that waiting never makes a
// supervisor miss its beat.
#pragma once

#include <SDL.h>

class supervisor {
 public:
  virtual ~supervisor() {}
  // The socket is open and the first game is set up.
  virtual void Ready(const char* status) = 0;
  // The one-line status changed (the caller sends at most one a second).
  virtual void Status(const char* status) = 0;
  // Does what is due at `now` (a heartbeat, an exchange in progress).
  virtual void Poll(Uint32 now) = 0;
  // The next moment Poll has work to do; false when it has none.
  virtual bool NextDeadline(Uint32* at) const = 0;
  // Both players of a match have come and gone.
  virtual void MatchOver(Uint32 /*now*/) {}
  // True once the supervisor wants the process to end (a fleet replaces it).
  virtual bool WantsExit(Uint32 /*now*/) const { return false; }
  // The loop has ended: the process is about to exit.
  virtual void Stopping() {}
};
