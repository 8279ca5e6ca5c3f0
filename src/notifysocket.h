// The service manager's notify socket: the Unix datagram socket named by
// $NOTIFY_SOCKET, to which a service sends "KEY=value" lines ("READY=1",
// "STATUS=…", "WATCHDOG=1"). Free of SDL, so that every program of the
// project tells the manager the same way.
#pragma once

class notifysocket {
 public:
  int fd = -1;
  char path[108] = {0};      // the socket's address; a leading 0 for an abstract one
  unsigned pathLength = 0;   // bytes of `path` that count

  notifysocket() = default;
  notifysocket(const notifysocket&) = delete;
  notifysocket& operator=(const notifysocket&) = delete;
  ~notifysocket();
  // Reads $NOTIFY_SOCKET; false when no manager listens.
  bool Open();
  // Sends one message; never waits (a full socket loses it).
  bool Send(const char* message) const;
  // "READY=1" with the process id and a status line.
  bool Ready(const char* status) const;
  bool Status(const char* status) const;
  // How often to send "WATCHDOG=1", in ms: half the interval the manager asks
  // this process for, so that one late beat does not count as a hang; 0 when
  // it asks for none.
  static unsigned WatchdogIntervalMs();
};
