// In-memory stand-in for the networking library's sends, for harnesses that
// drive the server thousands of frames per input. The targets that use it are
// linked with -Wl,--wrap=... for the calls below (see fuzz/CMakeLists.txt), so
// the server's own code is the same as in the real build:
//   SDLNet_UDP_Send        every datagram is handed to an observer instead of
//                          costing one system call per bound address;
//   SDLNet_UDP_Bind/Unbind the real calls run, and a copy of the channel table
//                          tells which addresses a send reaches;
//   SDLNet_UDP_Open/Close  the first socket opened on port 0 is kept and
//                          handed out again, its channels cleared, so that an
//                          input does not cost a socket, a bind and a close;
//   SDLNet_AllocPacket/FreePacket  the receive buffer is kept the same way.
#pragma once

#include <SDL_net.h>

namespace capture {

// One datagram as the library would have sent it: one per address bound to
// the channel, in the library's order.
struct datagram {
  int channel;
  IPaddress to;
  const Uint8* data;
  int length;
};

struct observer {
  void (*sent)(const datagram& d) = nullptr;
  void (*bound)(int channel) = nullptr;  // an address was bound to `channel`
};

// Replaces the observer; sends are dropped when `sent` is null.
void Observe(const observer& watch);

// The channel table of the kept socket.
int BoundCount(int channel);
const IPaddress& BoundAddress(int channel, int k);

// Datagrams handed to the observer since the start.
unsigned long long SentCount();

}  // namespace capture
