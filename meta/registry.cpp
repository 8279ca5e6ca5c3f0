#include "registry.h"

#include <arpa/inet.h>

#include <algorithm>

namespace meta {

std::string AddressText(uint32_t ip) {
  char text[INET_ADDRSTRLEN];
  in_addr a;
  a.s_addr = htonl(ip);
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool ParseAddress(const std::string& text, uint32_t* ip) {
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *ip = ntohl(a.s_addr);
  return true;
}

bool IsLoopback(uint32_t ip) { return (ip >> 24) == 127; }

const char* DropReasonName(drop_reason reason) {
  switch (reason) {
    case drop_reason::rate: return "rate";
    case drop_reason::quiet: return "quiet";
    case drop_reason::entries_cap: return "entries_cap";
    case drop_reason::address_cap: return "address_cap";
    case drop_reason::unconfirmed_cap: return "unconfirmed_cap";
  }
  return "unknown";
}

registry::registry(const registry_limits& l) : limits(l) {}

int registry::Count(entry_state state) const { return counts_[static_cast<int>(state)]; }

const entry* registry::Find(endpoint source) const {
  auto it = entries_.find(EndpointKey(source));
  return it == entries_.end() ? nullptr : &it->second;
}

void registry::Received(endpoint source, const uint8_t* data, size_t size, int64_t nowMs) {
  ++counters.announcements;
  announcement info;
  parse_result result = ParseAnnouncement(data, size, &info);
  if (result != parse_result::ok) {
    ++counters.parseRejected[static_cast<int>(result)];
    return;
  }
  Announce(source, info, nowMs);
}

void registry::Announce(endpoint source, const announcement& info, int64_t nowMs) {
  auto it = entries_.find(EndpointKey(source));
  if (it != entries_.end()) {
    entry& e = it->second;
    if (!e.allowance.Take(limits.announcementsPerSecond, nowMs)) {
      ++counters.dropped[static_cast<int>(drop_reason::rate)];
      return;
    }
    if (e.state == entry_state::quiet) {
      ++counters.dropped[static_cast<int>(drop_reason::quiet)];
      return;
    }
    if (e.info != info && e.state == entry_state::listed) {
      ++listVersion;
      ++version;
    }
    e.info = info;
    return;
  }
  // A new address: every bound is checked before anything is kept.
  drop_reason refused;
  auto count = perAddress_.find(source.ip);
  int fromAddress = count == perAddress_.end() ? 0 : count->second;
  if (static_cast<int>(entries_.size()) >= limits.maxEntries) {
    refused = drop_reason::entries_cap;
  } else if (fromAddress >= limits.entriesPerAddress) {
    refused = drop_reason::address_cap;
  } else if (Count(entry_state::pending) >= limits.maxUnconfirmed) {
    refused = drop_reason::unconfirmed_cap;
  } else {
    entry* e = Create(source, info);
    e->allowance.Fill(static_cast<int64_t>(limits.announcementsPerSecond) - 1, nowMs);
    e->nextPingAt = nowMs;
    // The first PING goes out at once when the pace allows, else in turn
    // when the allowance refills.
    if (TakePendingPingAllowance(nowMs)) Ping(*e, nowMs);
    Schedule(*e);
    return;
  }
  ++counters.dropped[static_cast<int>(refused)];
}

bool registry::Restore(endpoint source, const announcement& info, int64_t nowMs, int64_t spreadMs) {
  if (entries_.count(EndpointKey(source)) != 0 || static_cast<int>(entries_.size()) >= limits.maxEntries) return false;
  auto count = perAddress_.find(source.ip);
  if (count != perAddress_.end() && count->second >= limits.entriesPerAddress) return false;
  entry* e = Create(source, info);
  e->restored = true;
  e->allowance.Fill(limits.announcementsPerSecond, nowMs);
  // Spread over the interval, so that the answers do not arrive in one burst.
  e->nextPingAt =
      nowMs + (spreadMs > 0 ? static_cast<int64_t>(EndpointKey(source) % static_cast<uint64_t>(spreadMs)) : 0);
  Schedule(*e);
  return true;
}

entry* registry::Create(endpoint source, const announcement& info) {
  entry& e = entries_[EndpointKey(source)];
  e.source = source;
  e.info = info;
  e.state = entry_state::pending;
  ++counts_[static_cast<int>(entry_state::pending)];
  ++perAddress_[source.ip];
  return &e;
}

void registry::Erase(std::unordered_map<uint64_t, entry>::iterator it) {
  Unschedule(it->second);
  --counts_[static_cast<int>(it->second.state)];
  auto count = perAddress_.find(it->second.source.ip);
  if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
  entries_.erase(it);
}

void registry::SetState(entry& e, entry_state state) {
  --counts_[static_cast<int>(e.state)];
  e.state = state;
  ++counts_[static_cast<int>(state)];
}

bool registry::TakePendingPingAllowance(int64_t nowMs) {
  if (!pingAllowanceStarted_) {
    pingAllowanceStarted_ = true;
    pingAllowance_.Fill(limits.unconfirmedPingsPerSecond, nowMs);
  }
  if (pingAllowance_.Take(limits.unconfirmedPingsPerSecond, nowMs)) return true;
  // Empty: one PING's worth is back after this long (the bucket keeps the
  // pace however often it is asked, as long as it is asked this often).
  int perSecond = std::max(1, limits.unconfirmedPingsPerSecond);
  pingRefillAt_ = nowMs + std::max(1, (1000 + perSecond - 1) / perSecond);
  return false;
}

void registry::Ping(entry& e, int64_t nowMs) {
  pings_.push_back(e.source);
  e.awaitingPong = true;
  e.lastPingAt = nowMs;
  e.nextPingAt = nowMs + limits.pingIntervalMs;
  if (e.state == entry_state::pending) {
    ++e.pingsSent;
    ++counters.pingsPending;
  } else {
    ++counters.pingsListed;
  }
}

bool registry::Pong(endpoint source, int64_t nowMs, time_t wall) {
  auto it = entries_.find(EndpointKey(source));
  if (it == entries_.end() || !it->second.awaitingPong) {
    ++counters.pongsUnexpected;
    return false;
  }
  ++counters.pongs;
  entry& e = it->second;
  e.awaitingPong = false;
  e.missed = 0;
  e.rttMs = static_cast<int>(std::min<int64_t>(std::max<int64_t>(0, nowMs - e.lastPingAt), 1000000));
  ++version;
  if (e.state != entry_state::listed) {
    // A late answer from a quiet entry still proves the address answers.
    SetState(e, entry_state::listed);
    e.listedSince = wall;
    e.nextPingAt = nowMs + limits.pingIntervalMs;
    Schedule(e);
    ++listVersion;
    ++counters.listedTotal;
    events_.push_back({registry_event::listed, e.source, e.info.description});
  }
  return true;
}

void registry::Unlist(entry& e) {
  ++listVersion;
  ++version;
  ++counters.unlistedTotal;
  events_.push_back({registry_event::unlisted, e.source, e.info.description});
}

void registry::TickEntry(entry& e, int64_t nowMs, bool* erase) {
  switch (e.state) {
    case entry_state::quiet:
      *erase = nowMs >= e.quietUntil;
      return;
    case entry_state::pending:
      if (nowMs < e.nextPingAt) return;
      if (e.pingsSent >= kConfirmPings) {
        // Never answered: nothing more goes to it for a while, whatever it says.
        ++counters.unanswered;
        if (e.restored) {
          *erase = true;
          return;
        }
        SetState(e, entry_state::quiet);
        e.quietUntil = nowMs + kQuietMs;
        return;
      }
      // Saved servers were listed before: their PINGs do not wait for the
      // pace that guards against forged announcements.
      if (e.restored || TakePendingPingAllowance(nowMs)) Ping(e, nowMs);
      return;
    case entry_state::listed:
      if (nowMs < e.nextPingAt) return;
      if (e.awaitingPong && ++e.missed >= kMissLimit) {
        Unlist(e);
        *erase = true;
        return;
      }
      Ping(e, nowMs);
      return;
  }
}

// An entry has one next duty: the end of its quiet time, or its next PING
// (which for a listed server is also when a missing PONG counts as missed).
void registry::Schedule(entry& e) {
  Unschedule(e);
  e.paced = e.state == entry_state::pending && !e.restored && e.pingsSent < kConfirmPings;
  e.dueAt = e.state == entry_state::quiet ? e.quietUntil : e.nextPingAt;
  (e.paced ? paced_ : duties_).insert({e.dueAt, EndpointKey(e.source)});
}

void registry::Unschedule(const entry& e) { (e.paced ? paced_ : duties_).erase({e.dueAt, EndpointKey(e.source)}); }

void registry::Tick(int64_t nowMs) {
  // Taken out first: handling a duty schedules the entry's next one.
  dueNow_.clear();
  while (!duties_.empty() && duties_.begin()->first <= nowMs) {
    dueNow_.push_back(duties_.begin()->second);
    duties_.erase(duties_.begin());
  }
  for (uint64_t key : dueNow_) {
    auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    bool erase = false;
    TickEntry(it->second, nowMs, &erase);
    if (erase)
      Erase(it);
    else
      Schedule(it->second);
  }
  // PINGs to new addresses, the longest waiting first, while the allowance
  // lasts; the rest wait for it to refill (NextDueAt).
  while (!paced_.empty() && paced_.begin()->first <= nowMs && TakePendingPingAllowance(nowMs)) {
    auto it = entries_.find(paced_.begin()->second);
    paced_.erase(paced_.begin());
    if (it == entries_.end()) continue;
    Ping(it->second, nowMs);
    Schedule(it->second);
  }
}

int64_t registry::NextDueAt() const {
  int64_t next = duties_.empty() ? kNever : duties_.begin()->first;
  if (!paced_.empty()) next = std::min(next, std::max(paced_.begin()->first, pingRefillAt_));
  return next;
}

std::vector<endpoint> registry::TakePings() {
  std::vector<endpoint> taken;
  taken.swap(pings_);
  return taken;
}

std::vector<registry_event> registry::TakeEvents() {
  std::vector<registry_event> taken;
  taken.swap(events_);
  return taken;
}

}  // namespace meta
