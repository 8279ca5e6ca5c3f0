/*
 * Sends and receives datagrams on the loopback interface through plain sockets. OpenUdp fills in
 * the descriptor that the other calls use and the port it was bound to; CloseUdp resets both, so
 * closing twice does no harm.
 */
#include "udpio.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bench {

namespace {

const int kBatch = 64;

}  // namespace

sockaddr_in Loopback(int port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool OpenUdp(udp* u, int bufferBytes) {
  u->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (u->fd < 0) return false;
  setsockopt(u->fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(u->fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  // Port 0 asks the system for a free one; getsockname then tells which.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(u->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(u->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseUdp(u);
    return false;
  }
  u->port = ntohs(address.sin_port);
  return true;
}

void CloseUdp(udp* u) {
  if (u->fd >= 0) close(u->fd);
  u->fd = -1;
  u->port = 0;
}

bool SendText(const udp& u, int port, const char* text) {
  sockaddr_in address = Loopback(port);
  size_t length = strlen(text) + 1;
  return sendto(u.fd, text, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         static_cast<ssize_t>(length);
}

// All 64 headers point to one address and one piece, so the bytes are not duplicated per message
// here. 150 copies go out as 64, 64 and 22.
int SendCopies(const udp& u, int port, const char* bytes, size_t length, int count) {
  sockaddr_in address = Loopback(port);
  iovec piece;
  piece.iov_base = const_cast<char*>(bytes);
  piece.iov_len = length;
  mmsghdr messages[kBatch];
  memset(messages, 0, sizeof messages);
  for (mmsghdr& m : messages) {
    m.msg_hdr.msg_name = &address;
    m.msg_hdr.msg_namelen = sizeof address;
    m.msg_hdr.msg_iov = &piece;
    m.msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < count) {
    int batch = count - sent < kBatch ? count - sent : kBatch;
    int done = sendmmsg(u.fd, messages, static_cast<unsigned>(batch), 0);
    // A short batch just moves the count on; an error or no progress ends the loop with the number
    // sent so far.
    if (done <= 0) break;
    sent += done;
  }
  return sent;
}

int Receive(const udp& u, char* buffer, size_t capacity, int timeoutMs) {
  if (timeoutMs > 0) {
    pollfd waiting = {u.fd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) return -1;
  }
  // One byte stays free for the terminator; a longer datagram is cut to `capacity` - 1 bytes.
  ssize_t length = recv(u.fd, buffer, capacity - 1, MSG_DONTWAIT);
  if (length < 0) return -1;
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace bench
