// A bound on the replies the server sends to addresses that hold no slot
// ("PONG" to a stranger's "PING", and refused connections). Such a datagram's
// source address can be forged, so without a bound anyone could aim the
// server's answers at a third party. Each source IP address (whatever its
// port: the victim is the address) has a bucket of tokens, and all strangers
// together share one more; a reply goes out only when both buckets have a
// token. Loopback sources are exempt: the network cannot forge them, and local
// tools and tests share that address.
#pragma once

#include <SDL_net.h>

const int kRepliesPerAddressBurst = 10;
const int kRepliesPerAddressPerSecond = 10;
const int kRepliesPerSecond = 1000;  // to all strangers together, also the burst
const int kTrackedAddresses = 256;   // the least recently seen one gives way

// Tokens refilled at `perSecond`, at most `capacity` held. Counted in
// thousandths of a token, so that a millisecond's refill is a whole number.
struct tokenbucket {
  Uint32 milliTokens = 0;
  Uint32 updated = 0;  // tick of the last refill

  void Fill(int capacity, Uint32 now);
  // Refills for the time since `updated`; then takes a token if there is one.
  bool Take(int capacity, int perSecond, Uint32 now);
};

class replylimit {
 public:
  // Whether a reply to `address` may be sent at `now` (a token is taken).
  bool Allow(const IPaddress& address, Uint32 now);

 private:
  struct entry {
    Uint32 host = 0;
    bool used = false;
    Uint32 lastSeen = 0;
    tokenbucket bucket;
  };
  entry table[kTrackedAddresses];
  tokenbucket overall;
  bool overallStarted = false;

  entry& EntryFor(Uint32 host, Uint32 now);
};

// True for 127.0.0.0/8, which the network cannot forge.
bool IsLoopback(const IPaddress& address);
