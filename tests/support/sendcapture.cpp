#include "sendcapture.h"

namespace {
bool recording = false;
bool delivering = true;
std::vector<sentdatagram> sent;

void Record(const IPaddress& to, const UDPpacket* packet) {
  sent.push_back({to, std::string(reinterpret_cast<const char*>(packet->data),
                                  static_cast<size_t>(packet->len))});
}
}  // namespace

// The linker sends every call of the server's code to SDLNet_UDP_Send here
// (-Wl,--wrap); the library's own function is __real_SDLNet_UDP_Send.
extern "C" int __real_SDLNet_UDP_Send(UDPsocket sock, int channel, UDPpacket* packet);

extern "C" int __wrap_SDLNet_UDP_Send(UDPsocket sock, int channel, UDPpacket* packet) {
  if (!recording) return __real_SDLNet_UDP_Send(sock, channel, packet);
  // Each channel of the server has at most one address bound.
  const IPaddress* to = channel < 0 ? &packet->address : SDLNet_UDP_GetPeerAddress(sock, channel);
  if (to != nullptr) Record(*to, packet);
  if (delivering) return __real_SDLNet_UDP_Send(sock, channel, packet);
  return to != nullptr ? 1 : 0;  // as the library counts the addresses it sent to
}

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

}  // namespace sendcapture
