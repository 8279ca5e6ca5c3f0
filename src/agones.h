// The life cycle of a game server in an Agones fleet, through the REST form of
// its SDK: plain HTTP/1.1 to a sidecar on localhost:$AGONES_SDK_HTTP_PORT.
// "/ready" once the server can take players (retried until the sidecar, which
// may start later, answers), "/health" at a steady pace while the main loop
// runs, and "/shutdown" once a match is over, so that the fleet replaces this
// server with a fresh one. Nothing here waits: the socket never blocks, and
// each pass of the main loop moves the exchange in progress one step on.
#pragma once

#include "supervisor.h"

const Uint32 kHealthPeriodMs = 2000;

class agones : public supervisor {
 public:
  enum request_kind { kReady, kHealth, kShutdown, kRequestKinds };

  int port = 0;  // the sidecar's port on 127.0.0.1

  // What is owed to the sidecar.
  bool owed[kRequestKinds] = {false, false, false};
  bool acknowledged[kRequestKinds] = {false, false, false};
  Uint32 nextAttempt[kRequestKinds] = {0, 0, 0};
  Uint32 readyBackoffMs = 0;
  Uint32 shutdownAskedAt = 0;

  // The exchange in progress: one request at a time.
  int fd = -1;
  int sending = -1;  // the request_kind in progress, or -1
  Uint32 exchangeStartedAt = 0;
  Uint32 lastPolled = 0;
  char out[256] = {0};
  unsigned outLength = 0, outSent = 0;
  char in[64] = {0};
  unsigned inLength = 0;

  ~agones() override;
  // Reads $AGONES_SDK_HTTP_PORT; false (and nothing is ever sent) without it.
  bool Open(Uint32 now);
  void Ready(const char* status) override;
  void Status(const char*) override {}
  void Poll(Uint32 now) override;
  bool NextDeadline(Uint32* at) const override;
  void MatchOver(Uint32 now) override;
  bool WantsExit(Uint32 now) const override;

 private:
  void Start(int kind, Uint32 now);
  void Advance(Uint32 now);
  void Finish(bool success, Uint32 now);
  int DueRequest(Uint32 now) const;
};
