// Who may hold one of the web side's connections, apart from the sockets:
// the counts in all, per client address and per /24, the places kept for
// the operator and for plain requests, and which connection gives way to a
// newcomer when all places are taken. Pure, so that the rules are tested
// without a socket; web.cpp keeps one and asks it at every change.
//
// The rules, for maxconnections N:
// - N - R places are for everyone, R more for the operator only (loopback
//   connecting directly, and metricsfrom), R = min(16, N / 8): /metrics
//   answers the operator while a flood holds every other place.
// - Of those, the last R are for addresses that hold fewer than two
//   connections: a flood from a few addresses, opened again as fast as it is
//   refused, cannot keep every place busy.
// - At most connectionsperaddress connections count as one client address,
//   and connectionsperprefix as one /24 of them (loopback, all one host, is
//   not held to the /24 cap when it connects directly).
// - Event streams and WebSockets together hold at most N - R - P places,
//   P = min(max(16, N / 8), N / 2): P places stay for plain requests, so
//   that idle streams cannot lock the list out.
// - When a newcomer finds its places taken, the connection that has waited
//   longest between two requests (idle keep-alive) gives way to it, else the
//   one whose request has been coming in longest (unfinished). Only one that
//   has been so for kEvictableMs: a request in flight is never cut for the
//   next one, and a burst of newcomers cannot cut each other at once. Only
//   one whose address holds at least two connections more than the
//   newcomer's: an address that holds many gives way to one that holds few,
//   never the other way round, so that a flood's own overflow cannot churn
//   through the places and cut whatever grows old. Answers being written
//   and long-lived connections never give way.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

namespace meta {

using place_id = uint64_t;

enum class place_state {
  unfinished,  // accepted, its request not complete yet
  idle,        // kept alive, waiting for its next request
  answering,   // its answer being written
  long_lived,  // an event stream or a WebSocket
};

enum class place_refusal { none, total, address, prefix, long_lived };

// How the newcomer connects.
enum class peer_kind {
  other,
  operator_host,  // loopback directly, or a metricsfrom address: may use the reserve
  trusted_proxy,  // counts as no client until its request names one
};

struct place_limits {
  int total = 2000;
  int perAddress = 16;
  int perPrefix = 64;
};

class connection_places {
 public:
  // How long a connection must have waited before it may give way.
  static constexpr int64_t kEvictableMs = 2000;

  explicit connection_places(place_limits limits);

  struct admission {
    place_refusal refused = place_refusal::none;
    place_id id = 0;  // the newcomer's place, when admitted
    // The connection that gave way (its place is free already; the caller
    // closes it), and what it was doing.
    place_id evicted = 0;
    place_state evictedState = place_state::idle;
  };
  admission Join(uint32_t ip, peer_kind kind, int64_t nowMs);

  // Behind the trusted proxy, the connection counts as `client` from its
  // request on (the proxy's own address when the request named none); false,
  // leaving it as it was, when that client's address or /24 is full.
  bool CountAs(place_id id, uint32_t client);
  // The connection began to wait, read or answer.
  void Enter(place_id id, place_state state, int64_t nowMs);
  // It becomes an event stream or a WebSocket; false when their places are taken.
  bool BecomeLongLived(place_id id);
  // Its connection is gone (nothing for a place that is no more).
  void Leave(place_id id);
  // Out of descriptors: the connection that gives way (freed already; 0 when
  // none may), so that the newcomer waiting behind it is served. `holds`:
  // what the newcomer's address holds already (-1 when unknown: then any
  // connection that has waited long enough).
  place_id GiveWay(int64_t nowMs, place_state* state, int holds = -1);

  int Open() const { return static_cast<int>(places_.size()); }
  int LongLived() const { return longLived_; }
  int Reserve() const { return reserve_; }
  int LongLivedCap() const { return longLivedCap_; }
  int OfAddress(uint32_t ip) const;
  int OfPrefix(uint32_t ip) const;

 private:
  struct place {
    uint32_t client = 0;
    bool counted = false;   // counts as `client` (not while a proxy's request has named none)
    bool prefixed = false;  // counts to client's /24
    place_state state = place_state::unfinished;
    int64_t since = 0;
    uint64_t order = 0;  // its key in waiting_, when idle or unfinished
  };

  const place_limits limits_;
  const int reserve_;
  const int longLivedCap_;
  std::unordered_map<place_id, place> places_;
  std::unordered_map<uint32_t, int> perAddress_;
  std::unordered_map<uint32_t, int> perPrefix_;
  // Idle and unfinished connections, oldest first, apart.
  std::map<uint64_t, place_id> idle_, unfinished_;
  int longLived_ = 0;
  place_id nextId_ = 1;
  uint64_t nextOrder_ = 1;

  bool Full(uint32_t ip, bool withPrefix) const;
  void Count(place& p, int by);
  void Unlist(place& p);
  place_id Victim(int64_t nowMs, place_state* state, int holds) const;
  // How many of the oldest waiting connections are looked at for one that
  // may give way: enough to pass a few light addresses, bounded so that a
  // newcomer costs no walk through thousands.
  static constexpr int kLookedAt = 64;
};

}  // namespace meta
