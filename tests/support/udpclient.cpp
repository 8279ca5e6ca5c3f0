#include "udpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = Loopback(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool IsPing(const std::string& text) { return text.rfind("PING ", 0) == 0; }

udpclient::udpclient() {
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = 1 << 21;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
}

udpclient::~udpclient() {
  if (fd >= 0) close(fd);
}

void udpclient::Send(int serverPort, const std::string& text) const {
  SendRaw(serverPort, text + std::string(1, '\0'));
}

void udpclient::SendRaw(int serverPort, const std::string& bytes) const {
  sockaddr_in address = Loopback(serverPort);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool udpclient::ReceiveRaw(std::string* bytes, int timeoutMs) const {
  pollfd waiting = {fd, POLLIN, 0};
  if (poll(&waiting, 1, timeoutMs) != 1) return false;
  static char buffer[65536];
  ssize_t length = recv(fd, buffer, sizeof buffer, 0);
  if (length < 0) return false;
  bytes->assign(buffer, static_cast<size_t>(length));
  return true;
}

std::vector<std::string> udpclient::Texts(int quietMs, bool keepPings) const {
  std::vector<std::string> texts;
  std::string bytes;
  while (ReceiveRaw(&bytes, quietMs)) {
    bool oneText = !bytes.empty() && bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1;
    EXPECT_TRUE(oneText) << "datagram is not one text and one zero byte: " << bytes;
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (keepPings || !IsPing(text)) texts.push_back(text);
  }
  return texts;
}

IPaddress udpclient::Address() const {
  IPaddress address;
  SDLNet_Write32(INADDR_LOOPBACK, &address.host);
  SDLNet_Write16(static_cast<Uint16>(port), &address.port);
  return address;
}
