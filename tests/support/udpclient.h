// A real UDP test client on 127.0.0.1: sends datagrams to the server and
// receives what it sends back, every wait bounded.
#pragma once

#include <SDL_net.h>

#include <string>
#include <vector>

class udpclient {
 public:
  udpclient();
  ~udpclient();
  udpclient(const udpclient&) = delete;
  udpclient& operator=(const udpclient&) = delete;

  // Sends `text` followed by its zero byte, as every client of the game does.
  void Send(int port, const std::string& text) const;
  // Sends exactly these bytes.
  void SendRaw(int port, const std::string& bytes) const;
  // One datagram, raw, or false when none came within `timeoutMs`.
  bool ReceiveRaw(std::string* bytes, int timeoutMs) const;
  // Every datagram that arrives until the line is quiet for `quietMs`, as
  // texts without their zero byte; "PING n" is left out unless asked for.
  // A datagram that is not exactly one text and one zero byte fails the test.
  std::vector<std::string> Texts(int quietMs = 30, bool keepPings = false) const;

  // Our address as the server's networking library sees it.
  IPaddress Address() const;
  int Port() const { return port; }

 private:
  int fd = -1;
  int port = 0;
};

// An address as the server's networking library holds it, from a host in
// host byte order (0x7F000001 for 127.0.0.1) and a port.
inline IPaddress AddressOf(Uint32 host, Uint16 port) {
  IPaddress address;
  SDLNet_Write32(host, &address.host);
  SDLNet_Write16(port, &address.port);
  return address;
}

// A UDP port on which nothing listens right now (on any address, as the
// server binds), or -1.
int FreeUdpPort();

// True for "PING <n>", the server's keep-alive that most tests ignore.
bool IsPing(const std::string& text);
