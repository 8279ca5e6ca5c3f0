/*
 * Starts and stops the networking library and sends strings as datagrams; the unbound variant
 * borrows the spare channel around the ordinary send.
 */
#include "net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace net {

bool Start() {
  if (SDLNet_Init() < 0) {
    fputs("Couldn't initialize network.\n", stdout);
    exit(0);
  }
  return true;
}

bool Stop() {
  SDLNet_Quit();
  return true;
}

bool SendUDPpacket(UDPsocket sock, int channel, const char* data) {
  // The packet only describes the caller's buffer; the library reads it in place.
  UDPpacket packet;
  memset(&packet, 0, sizeof packet);
  packet.data = reinterpret_cast<Uint8*>(const_cast<char*>(data));
  // The zero byte travels too, so "PONG" is 5 bytes long.
  packet.len = static_cast<int>(strlen(data)) + 1;
  packet.maxlen = packet.len;
  return SDLNet_UDP_Send(sock, channel, &packet) != 0;
}

bool SendUDPpacket_unbound(UDPsocket sock, IPaddress address, const char* data) {
  SDLNet_UDP_Bind(sock, kSpareChannel, &address);
  bool sent = SendUDPpacket(sock, kSpareChannel, data);
  // An address left bound here would also receive the next one-off reply.
  SDLNet_UDP_Unbind(sock, kSpareChannel);
  return sent;
}

}  // namespace net
