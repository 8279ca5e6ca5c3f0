// Thin layer over the UDP networking library: every datagram the server sends
// goes through here, as its text followed by exactly one zero byte.
#pragma once

#include <SDL_net.h>

namespace net {

// The channel plan: each taken slot has its client's address bound to a
// channel of the socket, so that a message to a slot is one send on its
// channel. Players 0 and 1 use channels 0 and 1, followers 0..9 channels 2..11.
inline int PlayerChannel(int p) { return p; }
inline int FollowerChannel(int j) { return j + 2; }
// Channel used for one-off replies to an address that holds no slot; only
// SendUDPpacket_unbound binds it, and only for the duration of one send.
const int kSpareChannel = 31;

// Starts the networking library; on failure prints a line and exits with 0.
bool Start();
bool Stop();

// Sends `data` and its zero byte to every address bound to `channel`.
// False when nothing was sent (for example nobody is bound there).
bool SendUDPpacket(UDPsocket sock, int channel, const char* data);

// Sends `data` to `address` through the spare channel, then frees the channel.
bool SendUDPpacket_unbound(UDPsocket sock, IPaddress address, const char* data);

}  // namespace net
