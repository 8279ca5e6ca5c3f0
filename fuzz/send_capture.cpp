/*
 * Diverts seven SDL_net calls at link time so that sends on one kept socket become in-memory
 * callbacks. Bind and Unbind keep a channel table in step with the library's own, Send walks that
 * table to call the observer, and Close clears it before the socket goes out again. Other sockets
 * and packets pass to the real functions. The state is process-wide and has no lock, so calls must
 * not overlap between threads.
 */
#include "send_capture.h"

#include <cstring>

extern "C" {
int __real_SDLNet_UDP_Bind(UDPsocket sock, int channel, const IPaddress* address);
void __real_SDLNet_UDP_Unbind(UDPsocket sock, int channel);
UDPsocket __real_SDLNet_UDP_Open(Uint16 port);
void __real_SDLNet_UDP_Close(UDPsocket sock);
int __real_SDLNet_UDP_Send(UDPsocket sock, int channel, UDPpacket* packet);
UDPpacket* __real_SDLNet_AllocPacket(int size);
void __real_SDLNet_FreePacket(UDPpacket* packet);
}

namespace {

struct binding {
  int count = 0;
  IPaddress address[SDLNET_MAX_UDPADDRESSES];
};

capture::observer watcher;
unsigned long long sentCount = 0;

// The kept socket and its channel table; only one is handed out at a time.
UDPsocket keptSocket = nullptr;
bool keptSocketInUse = false;
binding channels[SDLNET_MAX_UDPCHANNELS];

UDPpacket* keptPacket = nullptr;
bool keptPacketInUse = false;

}  // namespace

namespace capture {

void Observe(const observer& watch) { watcher = watch; }

int BoundCount(int channel) {
  return channel >= 0 && channel < SDLNET_MAX_UDPCHANNELS ? channels[channel].count : 0;
}

// Unlike BoundCount, this checks neither index: pass a valid channel and a k from 0 to
// BoundCount(channel) - 1.
const IPaddress& BoundAddress(int channel, int k) { return channels[channel].address[k]; }

unsigned long long SentCount() { return sentCount; }

}  // namespace capture

extern "C" {

UDPsocket __wrap_SDLNet_UDP_Open(Uint16 port) {
  // Only the system's choice of port can be handed out twice.
  if (port != 0) return __real_SDLNet_UDP_Open(port);
  if (keptSocket != nullptr && !keptSocketInUse) {
    keptSocketInUse = true;
    return keptSocket;
  }
  UDPsocket sock = __real_SDLNet_UDP_Open(port);
  if (sock != nullptr && keptSocket == nullptr) {
    keptSocket = sock;
    keptSocketInUse = true;
  }
  return sock;
}

void __wrap_SDLNet_UDP_Close(UDPsocket sock) {
  // Until a socket is kept, keptSocket is null too, so a null argument needs its own test to reach
  // the real call.
  if (sock == nullptr || sock != keptSocket) {
    __real_SDLNet_UDP_Close(sock);
    return;
  }
  // As good as new for the next server: no channel bound.
  for (int channel = 0; channel < SDLNET_MAX_UDPCHANNELS; ++channel) {
    __real_SDLNet_UDP_Unbind(sock, channel);
    channels[channel].count = 0;
  }
  keptSocketInUse = false;
}

int __wrap_SDLNet_UDP_Bind(UDPsocket sock, int channel, const IPaddress* address) {
  int result = __real_SDLNet_UDP_Bind(sock, channel, address);
  // Indexed by the returned channel, because passing -1 lets the library choose one. The address
  // is stored before the observer runs, which can then read it through BoundAddress.
  if (sock == keptSocket && result >= 0 && result < SDLNET_MAX_UDPCHANNELS) {
    binding& b = channels[result];
    if (b.count < SDLNET_MAX_UDPADDRESSES) b.address[b.count++] = *address;
    if (watcher.bound != nullptr) watcher.bound(result);
  }
  return result;
}

void __wrap_SDLNet_UDP_Unbind(UDPsocket sock, int channel) {
  __real_SDLNet_UDP_Unbind(sock, channel);
  if (sock == keptSocket && channel >= 0 && channel < SDLNET_MAX_UDPCHANNELS)
    channels[channel].count = 0;
}

int __wrap_SDLNet_UDP_Send(UDPsocket sock, int channel, UDPpacket* packet) {
  if (sock != keptSocket) return __real_SDLNet_UDP_Send(sock, channel, packet);
  // The library's way for a bound channel: one datagram per bound address,
  // the last bound first, each counted as sent.
  packet->channel = channel;
  if (channel < 0 || channel >= SDLNET_MAX_UDPCHANNELS) return 0;
  const binding& b = channels[channel];
  int sent = 0;
  // With A, B and C bound in that order, the observer sees C, B, A and the call returns 3. It gets
  // a pointer into the packet's own buffer, so bytes it wants to keep must be copied.
  for (int k = b.count - 1; k >= 0; --k) {
    ++sent;
    ++sentCount;
    if (watcher.sent != nullptr)
      watcher.sent(capture::datagram{channel, b.address[k], packet->data, packet->len});
  }
  packet->status = sent > 0 ? packet->len : 0;
  return sent;
}

UDPpacket* __wrap_SDLNet_AllocPacket(int size) {
  // A kept packet of 1024 bytes serves requests up to 1024; a larger one gets a packet of its own.
  // The header fields are reset, but the data bytes remain from the last use.
  if (keptPacket != nullptr && !keptPacketInUse && size <= keptPacket->maxlen) {
    keptPacketInUse = true;
    keptPacket->channel = -1;
    keptPacket->len = 0;
    keptPacket->status = 0;
    memset(&keptPacket->address, 0, sizeof keptPacket->address);
    return keptPacket;
  }
  UDPpacket* packet = __real_SDLNet_AllocPacket(size);
  if (packet != nullptr && keptPacket == nullptr) {
    keptPacket = packet;
    keptPacketInUse = true;
  }
  return packet;
}

void __wrap_SDLNet_FreePacket(UDPpacket* packet) {
  if (packet != nullptr && packet == keptPacket) {
    keptPacketInUse = false;
    return;
  }
  __real_SDLNet_FreePacket(packet);
}

}  // extern "C"
