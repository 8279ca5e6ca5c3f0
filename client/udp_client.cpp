/*
 * Exchanges zero-terminated text messages with one server over a connected UDP socket. Open
 * resolves the host and keeps the first address that connects; Send and Receive then use that
 * descriptor until Close. A refused port is noted with its time and does not close the socket, and
 * the next datagram received clears the note.
 */
#include "udp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarin {

UdpClient::~UdpClient() { Close(); }

// Reads errno, so it must run before any other call can change it; Open therefore calls it ahead
// of close.
void UdpClient::SetError(const char* what) {
  std::snprintf(error_, sizeof error_, "%s: %s", what, std::strerror(errno));
}

bool UdpClient::Open(const char* host, int port) {
  Close();
  if (port < 1 || port > 65535) {
    std::snprintf(error_, sizeof error_, "port %d is not between 1 and 65535", port);
    return false;
  }
  char service[8];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host, service, &hints, &found);
  if (status != 0) {
    std::snprintf(error_, sizeof error_, "cannot resolve %s: %s", host, gai_strerror(status));
    return false;
  }
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      SetError("socket");
      continue;
    }
    // Connecting a UDP socket only fixes the peer address and sends nothing, so success does not
    // show that a server is listening.
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      break;
    }
    SetError("connect");
    close(fd);
  }
  freeaddrinfo(found);
  return fd_ >= 0;
}

void UdpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool UdpClient::Send(const char* text) {
  if (fd_ < 0) return false;
  std::size_t length = std::strlen(text) + 1;  // the terminating zero goes along
  ssize_t sent = send(fd_, text, length, 0);
  if (sent < 0 && errno == ECONNREFUSED) NoteRefusal();
  if (sent != static_cast<ssize_t>(length)) {
    SetError("send");
    return false;
  }
  return true;
}

int UdpClient::Receive(char* buffer, std::size_t capacity, int timeoutMs) {
  if (fd_ < 0 || capacity == 0) return -1;
  pollfd waiting = {fd_, POLLIN, 0};
  // A negative timeout would make poll wait without limit, so it counts as 0.
  int ready = poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    SetError("poll");
    return -1;
  }
  if (ready == 0) return 0;
  // A datagram longer than capacity loses its tail, and no zero is added, so callers must go by
  // the returned length.
  ssize_t got = recv(fd_, buffer, capacity, 0);
  if (got < 0) {
    // A refused port (no server yet) shows up as an error on a connected UDP
    // socket; it is not fatal, the server may still come.
    if (errno == ECONNREFUSED) NoteRefusal();
    if (errno == ECONNREFUSED || errno == EINTR || errno == EAGAIN) return 0;
    SetError("recv");
    return -1;
  }
  refusedSinceMs_ = 0;
  return static_cast<int>(got);
}

void UdpClient::NoteRefusal() {
  // 0 stands for no refusal. Only the first of a run sets the time, so it tells how long the
  // refusals have lasted.
  if (refusedSinceMs_ == 0) refusedSinceMs_ = MonotonicMs();
}

int UdpClient::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

// Unaffected by changes to the wall clock, and only differences mean anything; 5 s and 250000000
// ns give 5250.
long long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace tessarin
