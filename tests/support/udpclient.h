// A real UDP test client on 127.0.0.1 for the tests that drive the server in
// their own process (serverfixture.h): the test socket, opened at once, with
// the server's view of its address and the texts it got asserted as the
// protocol wants them.
#pragma once

#include <SDL_net.h>

#include <string>
#include <vector>

#include "udpsocket.h"

class udpclient : public udpsocket {
 public:
  udpclient() { Open(); }

  // Every datagram that arrives until the line is quiet for `quietMs`, as
  // texts without their zero byte; "PING n" is left out unless asked for.
  // A datagram that is not exactly one text and one zero byte fails the test.
  std::vector<std::string> Texts(int quietMs = 30, bool keepPings = false) const;

  // Our address as the server's networking library sees it.
  IPaddress Address() const;
};

// An address as the server's networking library holds it, from a host in
// host byte order (0x7F000001 for 127.0.0.1) and a port.
inline IPaddress AddressOf(Uint32 host, Uint16 port) {
  IPaddress address;
  SDLNet_Write32(host, &address.host);
  SDLNet_Write16(port, &address.port);
  return address;
}
