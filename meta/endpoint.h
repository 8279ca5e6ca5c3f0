// An IPv4 address and UDP port: the source of a datagram, and what the list,
// the challenges and the pacer of challenges are keyed by.
#pragma once

#include <cstdint>

namespace meta {

// Both in host byte order.
struct endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const endpoint& o) const { return ip == o.ip && port == o.port; }
};
// One number per endpoint, for maps keyed by the source of a datagram.
inline uint64_t EndpointKey(endpoint e) { return (static_cast<uint64_t>(e.ip) << 16) | e.port; }
inline endpoint EndpointOfKey(uint64_t key) {
  endpoint e;
  e.ip = static_cast<uint32_t>(key >> 16);
  e.port = static_cast<uint16_t>(key & 0xffff);
  return e;
}

}  // namespace meta
