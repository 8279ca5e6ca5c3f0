/*
 * Keeps one record per connection, counters per client address and per /24, and two lists, ordered
 * by age, of the connections that may give way. Join admits a newcomer, evicting another if it
 * must; Enter, CountAs and BecomeLongLived then move its record between states and clients, and
 * Leave takes it out of everything. A record is found in the counters and lists by its own fields,
 * so it has to be taken out under the old values before they change.
 */
#include "connection_places.h"

#include <algorithm>

#include "registry.h"

namespace meta {

namespace {

uint32_t PrefixOf(uint32_t ip) { return ip >> 8; }

int Reserved(int total) { return std::min(16, total / 8); }

// With 2000 places in all, 250 stay for plain requests and 16 in reserve, which leaves 1734 for
// long-lived connections; with 8 in all it is 4, 1 and 3.
int ForPlainRequests(int total) { return std::min(std::max(16, total / 8), total / 2); }

// An entry that falls to zero is erased, so the map does not grow with every address that ever
// connected.
void Add(std::unordered_map<uint32_t, int>& counts, uint32_t key, int by) {
  auto it = counts.emplace(key, 0).first;
  it->second += by;
  if (it->second <= 0) counts.erase(it);
}

}  // namespace

connection_places::connection_places(place_limits limits)
    : limits_(limits),
      reserve_(Reserved(limits.total)),
      longLivedCap_(std::max(0, limits.total - Reserved(limits.total) - ForPlainRequests(limits.total))) {}

int connection_places::OfAddress(uint32_t ip) const {
  auto it = perAddress_.find(ip);
  return it == perAddress_.end() ? 0 : it->second;
}

int connection_places::OfPrefix(uint32_t ip) const {
  auto it = perPrefix_.find(PrefixOf(ip));
  return it == perPrefix_.end() ? 0 : it->second;
}

bool connection_places::Full(uint32_t ip, bool withPrefix) const {
  return OfAddress(ip) >= limits_.perAddress || (withPrefix && OfPrefix(ip) >= limits_.perPrefix);
}

// The client and flags must be the same at -1 as they were at +1, or the counts drift.
void connection_places::Count(place& p, int by) {
  if (!p.counted) return;
  Add(perAddress_, p.client, by);
  if (p.prefixed) Add(perPrefix_, PrefixOf(p.client), by);
}

void connection_places::Unlist(place& p) {
  if (p.state == place_state::idle) idle_.erase(p.order);
  if (p.state == place_state::unfinished) unfinished_.erase(p.order);
}

// Idle connections are tried before unfinished ones, up to kLookedAt in each list. A newcomer
// whose address holds 1 needs a victim whose address holds 3 or more; with `holds` -1 the
// threshold is 1, which any counted connection meets.
place_id connection_places::Victim(int64_t nowMs, place_state* state, int holds) const {
  for (const auto* waiting : {&idle_, &unfinished_}) {
    int looked = 0;
    for (auto it = waiting->begin(); it != waiting->end() && looked < kLookedAt; ++it, ++looked) {
      const place& p = places_.at(it->second);
      if (nowMs - p.since < kEvictableMs) break;  // the rest are younger still
      if (!p.counted || OfAddress(p.client) < holds + 2) continue;
      *state = p.state;
      return it->second;
    }
  }
  return 0;
}

place_id connection_places::GiveWay(int64_t nowMs, place_state* state, int holds) {
  place_id victim = Victim(nowMs, state, holds);
  if (victim != 0) Leave(victim);
  return victim;
}

connection_places::admission connection_places::Join(uint32_t ip, peer_kind kind, int64_t nowMs) {
  admission a;
  bool direct = kind != peer_kind::trusted_proxy;
  bool withPrefix = !(direct && IsLoopback(ip));
  if (direct && OfAddress(ip) >= limits_.perAddress) {
    a.refused = place_refusal::address;
    return a;
  }
  if (direct && withPrefix && OfPrefix(ip) >= limits_.perPrefix) {
    a.refused = place_refusal::prefix;
    return a;
  }
  // With 2000 places an ordinary newcomer has room for 1984, and one whose address holds two
  // already is refused from 1968 open on, with no eviction tried.
  int room = kind == peer_kind::operator_host ? limits_.total : limits_.total - reserve_;
  if (kind == peer_kind::other && OfAddress(ip) >= 2 && Open() >= room - reserve_) {
    a.refused = place_refusal::total;  // the last places are for addresses that hold few
    return a;
  }
  if (Open() >= room) {
    a.evicted = GiveWay(nowMs, &a.evictedState, direct ? OfAddress(ip) : 0);
    if (a.evicted == 0) {
      a.refused = place_refusal::total;
      return a;
    }
  }
  a.id = nextId_++;
  place& p = places_[a.id];
  p.client = ip;
  p.counted = direct;
  p.prefixed = withPrefix;
  Count(p, +1);
  // Enter returns early on an unchanged state, so starting from the default, unfinished, would
  // leave the place out of its list.
  p.state = place_state::answering;  // not listed yet; Enter lists it
  Enter(a.id, place_state::unfinished, nowMs);
  return a;
}

bool connection_places::CountAs(place_id id, uint32_t client) {
  auto it = places_.find(id);
  if (it == places_.end()) return false;
  place& p = it->second;
  if (p.counted && p.client == client && p.prefixed) return true;
  // Its own count moves: a connection that counts as this client already
  // takes no second place of it.
  Count(p, -1);
  bool full = Full(client, true);
  if (full) {
    Count(p, +1);
    return false;
  }
  p.client = client;
  p.counted = true;
  p.prefixed = true;
  Count(p, +1);
  return true;
}

void connection_places::Enter(place_id id, place_state state, int64_t nowMs) {
  auto it = places_.find(id);
  // A long-lived place stays so until Leave: listed again, it could be evicted as a waiting one
  // while longLived_ still counted it.
  if (it == places_.end() || it->second.state == place_state::long_lived) return;
  place& p = it->second;
  if (p.state == state) return;  // it has waited since it first did
  Unlist(p);
  p.state = state;
  p.since = nowMs;
  p.order = nextOrder_++;
  if (state == place_state::idle) idle_.emplace(p.order, id);
  if (state == place_state::unfinished) unfinished_.emplace(p.order, id);
}

bool connection_places::BecomeLongLived(place_id id) {
  auto it = places_.find(id);
  if (it == places_.end()) return false;
  place& p = it->second;
  if (p.state == place_state::long_lived) return true;
  if (longLived_ >= longLivedCap_) return false;
  Unlist(p);
  p.state = place_state::long_lived;
  ++longLived_;
  return true;
}

void connection_places::Leave(place_id id) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  place& p = it->second;
  Unlist(p);
  if (p.state == place_state::long_lived) --longLived_;
  Count(p, -1);
  places_.erase(it);
}

}  // namespace meta
