/*
 * Wraps an IPv4 UDP socket on a port the system picks, and recognises the protocol's texts. Sends
 * end in the last SendRaw overload, which goes to loopback, and reads end in Receive, on which
 * ReceiveRaw and Drain build. Open must succeed before either is used; when it fails, fd is -1 and
 * port is 0. Send adds the zero byte that IsOneText checks for and TextOf cuts off.
 */
#include "udpsocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "monotonic.h"

sockaddr_in Loopback(int port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool udpsocket::Open(int bufferBytes, uint32_t host) {
  Close();
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  sockaddr_in address = Loopback(0);
  address.sin_addr.s_addr = htonl(host);
  socklen_t length = sizeof address;
  // Binding to port 0 makes the system choose; getsockname then overwrites that 0 in `address`
  // with the real port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close();
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

void udpsocket::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
  port = 0;
}

bool udpsocket::Send(int to, const std::string& text) const {
  // c_str() ends in the zero byte the protocol wants after the text.
  return SendRaw(to, text.c_str(), text.size() + 1);
}

bool udpsocket::Send(int to, const char* text) const { return SendRaw(to, text, strlen(text) + 1); }

bool udpsocket::SendRaw(int to, const std::string& bytes) const { return SendRaw(to, bytes.data(), bytes.size()); }

bool udpsocket::SendRaw(int to, const char* bytes, size_t length) const {
  sockaddr_in address = Loopback(to);
  return sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         static_cast<ssize_t>(length);
}

int udpsocket::Receive(char* buffer, size_t capacity, int timeoutMs, int* fromPort) const {
  if (capacity == 0) return -1;
  // With a time-out of 0 or less the poll is skipped and the socket is looked at just once.
  if (timeoutMs > 0) {
    pollfd waiting = {fd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) return -1;
  }
  sockaddr_in from;
  socklen_t length = sizeof from;
  // One byte is held back for the zero written below, so a longer datagram is cut to capacity - 1
  // bytes. An empty datagram returns 0, which differs from the -1 for nothing received.
  ssize_t got = recvfrom(fd, buffer, capacity - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 0) return -1;
  buffer[got] = '\0';
  if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
  return static_cast<int>(got);
}

bool udpsocket::ReceiveRaw(std::string* bytes, int timeoutMs, int* fromPort) const {
  // Room for the largest datagram and the terminating zero Receive adds.
  std::vector<char> buffer(65536 + 1);
  int length = Receive(buffer.data(), buffer.size(), timeoutMs, fromPort);
  if (length < 0) return false;
  bytes->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

std::vector<std::string> udpsocket::Drain(int quietMs, int limitMs) const {
  std::vector<std::string> datagrams;
  std::string bytes;
  // The limit ends the loop even when the sender never pauses. It is checked before each receive,
  // so with 30 and 1000 the call can last about 1030 ms.
  long long end = NowMs() + limitMs;
  while (NowMs() < end && ReceiveRaw(&bytes, quietMs)) datagrams.push_back(bytes);
  return datagrams;
}

int FreeUdpPort() {
  udpsocket probe;
  // Bound to every local address rather than to loopback alone, so the port found is free on all
  // of them.
  if (!probe.Open(1 << 16, INADDR_ANY)) return -1;
  return probe.Port();
}

bool IsPing(const std::string& text) { return text.rfind("PING ", 0) == 0; }

bool IsOneText(const std::string& bytes) {
  // The first zero must also be the last byte: "AB\0" passes, while "AB" and "A\0B\0" do not. A
  // lone zero byte counts as an empty text.
  return !bytes.empty() && bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1;
}

// Without a zero, find gives npos and substr returns all the bytes.
std::string TextOf(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }
