#include "agones.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ticks.h"

namespace {

const char* kPaths[agones::kRequestKinds] = {"/ready", "/health", "/shutdown"};
const Uint32 kFirstReadyRetryMs = 100;
const Uint32 kLongestReadyRetryMs = 5000;
const Uint32 kShutdownRetryMs = 500;
// The process ends this long after it first asked to be shut down, even when
// the sidecar never answered: a fresh server is on its way anyway.
const Uint32 kShutdownGraceMs = 3000;
// A sidecar that accepts and never answers costs at most this much.
const Uint32 kExchangeTimeoutMs = 1000;
// While an exchange is in progress its socket is looked at this often (the
// loop's wait watches the game's socket only).
const Uint32 kExchangePollMs = 2;

}  // namespace

agones::~agones() {
  if (fd >= 0) close(fd);
}

bool agones::Open(Uint32 now) {
  const char* setting = getenv("AGONES_SDK_HTTP_PORT");
  if (setting == nullptr || *setting == '\0') return false;
  char* end = nullptr;
  long value = strtol(setting, &end, 10);
  if (*end != '\0' || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  lastPolled = now;
  owed[kHealth] = true;
  nextAttempt[kHealth] = now + kHealthPeriodMs;
  return true;
}

void agones::Ready(const char*) {
  owed[kReady] = true;
  readyBackoffMs = kFirstReadyRetryMs;
  nextAttempt[kReady] = lastPolled;  // at the next pass
}

void agones::MatchOver(Uint32 now) {
  if (owed[kShutdown] || acknowledged[kShutdown]) return;
  owed[kShutdown] = true;
  shutdownAskedAt = now;
  nextAttempt[kShutdown] = now;
}

bool agones::WantsExit(Uint32 now) const {
  if (acknowledged[kShutdown]) return true;
  return owed[kShutdown] && ticks::IsDue(now, shutdownAskedAt + kShutdownGraceMs);
}

// The shutdown first, then readiness, then the heartbeat.
int agones::DueRequest(Uint32 now) const {
  for (int kind : {kShutdown, kReady, kHealth})
    if (owed[kind] && ticks::IsDue(now, nextAttempt[kind])) return kind;
  return -1;
}

void agones::Poll(Uint32 now) {
  lastPolled = now;
  if (sending == -1) {
    int kind = DueRequest(now);
    if (kind != -1) Start(kind, now);
  }
  if (sending != -1) Advance(now);
}

bool agones::NextDeadline(Uint32* at) const {
  bool any = false;
  Uint32 earliest = 0;
  auto consider = [&](Uint32 moment) {
    if (!any || ticks::Earlier(moment, earliest)) earliest = moment;
    any = true;
  };
  if (sending != -1) consider(lastPolled + kExchangePollMs);
  for (int kind = 0; kind < kRequestKinds; ++kind)
    if (owed[kind]) consider(nextAttempt[kind]);
  if (owed[kShutdown]) consider(shutdownAskedAt + kShutdownGraceMs);
  *at = earliest;
  return any;
}

void agones::Start(int kind, Uint32 now) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Finish(false, now);
  sending = kind;
  exchangeStartedAt = now;
  int length = snprintf(out, sizeof out,
                        "POST %s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: application/json\r\n"
                        "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
                        kPaths[kind], port);
  outLength = length > 0 && static_cast<unsigned>(length) < sizeof out ? static_cast<unsigned>(length) : 0;
  outSent = 0;
  inLength = 0;
  sockaddr_in sidecar;
  memset(&sidecar, 0, sizeof sidecar);
  sidecar.sin_family = AF_INET;
  sidecar.sin_port = htons(static_cast<uint16_t>(port));
  sidecar.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sidecar), sizeof sidecar) != 0 && errno != EINPROGRESS)
    Finish(false, now);
}

// One step of the exchange: send what is left of the request, then read
// until the status line is in.
void agones::Advance(Uint32 now) {
  while (outSent < outLength) {
    ssize_t n = send(fd, out + outSent, outLength - outSent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      outSent += static_cast<unsigned>(n);
      continue;
    }
    // Not connected yet (or no room): next pass. Refused or reset: failed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) break;
    return Finish(false, now);
  }
  while (outSent == outLength && inLength < sizeof in - 1) {
    ssize_t n = recv(fd, in + inLength, sizeof in - 1 - inLength, MSG_DONTWAIT);
    if (n > 0) {
      inLength += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return Finish(false, now);  // closed or failed before the status line
  }
  in[inLength] = '\0';
  if (strstr(in, "\r\n") != nullptr || inLength == sizeof in - 1) {
    int status = 0;
    bool parsed = sscanf(in, "HTTP/1.%*d %d", &status) == 1;
    return Finish(parsed && status >= 200 && status < 300, now);
  }
  if (ticks::IsDue(now, exchangeStartedAt + kExchangeTimeoutMs)) Finish(false, now);
}

void agones::Finish(bool success, Uint32 now) {
  if (fd >= 0) close(fd);
  fd = -1;
  int kind = sending;
  sending = -1;
  if (kind == -1) return;
  if (kind == kHealth) {
    nextAttempt[kHealth] = exchangeStartedAt + kHealthPeriodMs;  // a steady pace, answered or not
    return;
  }
  if (success) {
    owed[kind] = false;
    acknowledged[kind] = true;
    return;
  }
  // Asked again until the sidecar answers: the shutdown at a steady pace,
  // readiness with a pause that grows while the sidecar is not up yet.
  if (kind == kShutdown) {
    nextAttempt[kShutdown] = now + kShutdownRetryMs;
    return;
  }
  nextAttempt[kReady] = now + readyBackoffMs;
  readyBackoffMs = readyBackoffMs * 2 > kLongestReadyRetryMs ? kLongestReadyRetryMs : readyBackoffMs * 2;
}
