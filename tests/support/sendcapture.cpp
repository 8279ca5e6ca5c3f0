#include "sendcapture.h"

#include <cstring>

// The linker sends every call of these functions to the __wrap_ ones below
// (-Wl,--wrap); the library's own function is the __real_ one.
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

// The copy of one socket's channel table.
struct channeltable {
  UDPsocket sock = nullptr;
  binding channels[SDLNET_MAX_UDPCHANNELS];
};

// A few servers may be open at once in a test; a table is freed when its
// socket closes.
const int kTables = 8;
channeltable tables[kTables];

channeltable* TableOf(UDPsocket sock) {
  for (channeltable& t : tables)
    if (t.sock == sock) return &t;
  return nullptr;
}

channeltable* NewTable(UDPsocket sock) {
  channeltable* t = TableOf(nullptr);
  if (t != nullptr) {
    *t = channeltable();
    t->sock = sock;
  }
  return t;
}

bool recording = false;
bool delivering = true;
std::vector<sentdatagram> sent;

sendcapture::observer watcher;

// The fuzzers' reuse of one socket and one packet.
bool keeping = false;
UDPsocket keptSocket = nullptr;
bool keptSocketInUse = false;
UDPpacket* keptPacket = nullptr;
bool keptPacketInUse = false;

bool Capturing() { return recording || watcher.sent != nullptr; }

void Capture(int channel, const IPaddress& to, const UDPpacket* packet) {
  if (recording)
    sent.push_back({to, std::string(reinterpret_cast<const char*>(packet->data),
                                    static_cast<size_t>(packet->len))});
  if (watcher.sent != nullptr) watcher.sent(sendcapture::datagram{channel, to, packet->data, packet->len});
}

}  // namespace

namespace sendcapture {

void Start(bool deliver) {
  sent.clear();
  recording = true;
  delivering = deliver;
}

void Stop() {
  recording = false;
  delivering = true;
}

bool Holding() { return recording && !delivering; }

const std::vector<sentdatagram>& Sent() { return sent; }

std::vector<std::string> TextsTo(const IPaddress& to) {
  std::vector<std::string> texts;
  for (const sentdatagram& d : sent)
    if (d.SentTo(to)) texts.push_back(d.Text());
  return texts;
}

void Observe(const observer& watch) { watcher = watch; }

void KeepSocketAndPacket() { keeping = true; }

int BoundCount(UDPsocket sock, int channel) {
  const channeltable* t = TableOf(sock);
  return t != nullptr && channel >= 0 && channel < SDLNET_MAX_UDPCHANNELS ? t->channels[channel].count : 0;
}

}  // namespace sendcapture

extern "C" {

UDPsocket __wrap_SDLNet_UDP_Open(Uint16 port) {
  // Only the system's choice of port can be handed out twice.
  if (keeping && port == 0 && keptSocket != nullptr && !keptSocketInUse) {
    keptSocketInUse = true;
    return keptSocket;
  }
  UDPsocket sock = __real_SDLNet_UDP_Open(port);
  if (sock == nullptr) return sock;
  NewTable(sock);
  if (keeping && port == 0 && keptSocket == nullptr) {
    keptSocket = sock;
    keptSocketInUse = true;
  }
  return sock;
}

void __wrap_SDLNet_UDP_Close(UDPsocket sock) {
  channeltable* t = TableOf(sock);
  if (sock == nullptr || sock != keptSocket) {
    if (t != nullptr) t->sock = nullptr;
    __real_SDLNet_UDP_Close(sock);
    return;
  }
  // As good as new for the next server: no channel bound.
  for (int channel = 0; channel < SDLNET_MAX_UDPCHANNELS; ++channel) {
    __real_SDLNet_UDP_Unbind(sock, channel);
    if (t != nullptr) t->channels[channel].count = 0;
  }
  keptSocketInUse = false;
}

int __wrap_SDLNet_UDP_Bind(UDPsocket sock, int channel, const IPaddress* address) {
  int result = __real_SDLNet_UDP_Bind(sock, channel, address);
  channeltable* t = TableOf(sock);
  if (t != nullptr && result >= 0 && result < SDLNET_MAX_UDPCHANNELS) {
    binding& b = t->channels[result];
    if (b.count < SDLNET_MAX_UDPADDRESSES) b.address[b.count++] = *address;
    if (watcher.bound != nullptr) watcher.bound(result);
  }
  return result;
}

void __wrap_SDLNet_UDP_Unbind(UDPsocket sock, int channel) {
  __real_SDLNet_UDP_Unbind(sock, channel);
  channeltable* t = TableOf(sock);
  if (t != nullptr && channel >= 0 && channel < SDLNET_MAX_UDPCHANNELS) t->channels[channel].count = 0;
}

int __wrap_SDLNet_UDP_Send(UDPsocket sock, int channel, UDPpacket* packet) {
  if (!Capturing()) return __real_SDLNet_UDP_Send(sock, channel, packet);
  // The library's way: a negative channel sends to the packet's address, a
  // bound channel once to each bound address, the last bound first.
  int reached = 0;
  if (channel < 0) {
    Capture(channel, packet->address, packet);
    reached = 1;
  } else if (const channeltable* t = TableOf(sock)) {
    if (channel < SDLNET_MAX_UDPCHANNELS) {
      const binding& b = t->channels[channel];
      for (int k = b.count - 1; k >= 0; --k) Capture(channel, b.address[k], packet);
      reached = b.count;
    }
  }
  if (watcher.sent == nullptr && delivering) return __real_SDLNet_UDP_Send(sock, channel, packet);
  packet->channel = channel;
  packet->status = reached > 0 ? packet->len : 0;
  return reached;  // as the library counts the addresses it sent to
}

UDPpacket* __wrap_SDLNet_AllocPacket(int size) {
  if (keptPacket != nullptr && !keptPacketInUse && size <= keptPacket->maxlen) {
    keptPacketInUse = true;
    keptPacket->channel = -1;
    keptPacket->len = 0;
    keptPacket->status = 0;
    memset(&keptPacket->address, 0, sizeof keptPacket->address);
    return keptPacket;
  }
  UDPpacket* packet = __real_SDLNet_AllocPacket(size);
  if (keeping && packet != nullptr && keptPacket == nullptr) {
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
