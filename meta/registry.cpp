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
  // Takes only a full dotted-decimal address. On failure *ip keeps the caller's value.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *ip = ntohl(a.s_addr);
  return true;
}

bool IsLoopback(uint32_t ip) { return (ip >> 24) == 127; }

const char* EntryStateName(entry_state state) {
  switch (state) {
    case entry_state::listed: return "listed";
    case entry_state::restored: return "restored";
    case entry_state::probing: return "probing";
    case entry_state::unverified: return "unverified";
  }
  return "unknown";
}

const char* DropReasonName(drop_reason reason) {
  switch (reason) {
    case drop_reason::rate: return "rate";
    case drop_reason::recent: return "recent";
    case drop_reason::waiting: return "waiting";
    case drop_reason::prefix_full: return "prefix_full";
    case drop_reason::full: return "full";
    case drop_reason::displaced: return "displaced";
  }
  return "unknown";
}

const char* RefusalName(refusal reason) {
  switch (reason) {
    case refusal::malformed: return "malformed";
    case refusal::bad_token: return "bad_token";
    case refusal::expired: return "expired";
    case refusal::entries_cap: return "entries_cap";
    case refusal::address_cap: return "address_cap";
  }
  return "unknown";
}

registry::registry(const registry_limits& l)
    : limits(l),
      pacer_(l.unconfirmedPingsPerSecond, l.maxUnconfirmed),
      restoredPerSecond_(kRestoredPace * std::max(1, l.unconfirmedPingsPerSecond)) {}

// Indexed by the enum's value, so counts_ needs a slot for each entry_state.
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
  if (it == entries_.end()) {
    OfferToPacer(source, nowMs);
    if (limits.unverified) StartProbing(source, info, nowMs);
    return;
  }
  entry& e = it->second;
  if (!e.allowance.Take(limits.announcementsPerSecond, nowMs)) {
    ++counters.dropped[static_cast<int>(drop_reason::rate)];
    return;
  }
  Hint(e, info, nowMs);
}

// The server says something changed: its answer to the next challenge will
// tell what. Sooner than its turn, but never two challenges within
// kChallengeGapMs for hints alone. A server that answers PING only has
// nothing better to say than its announcement; it is challenged too, in
// case it has learnt to answer.
void registry::Hint(entry& e, const announcement& info, int64_t nowMs) {
  ++counters.hintsFromListed;
  if (e.state == entry_state::probing || e.state == entry_state::unverified) {
    if (e.info != info && e.state == entry_state::unverified) {
      ++listVersion;
      ++version;
    }
    e.info = info;
    if (nowMs - e.lastChallengeAt >= kChallengeGapMs) {
      challenges_.push_back(e.source);
      ++counters.challengesNew;
      e.lastChallengeAt = nowMs;
    }
    return;
  }
  bool challenged = e.state == entry_state::listed || e.challengesSent > 0;
  int64_t at = challenged ? std::max(nowMs, e.lastChallengeAt + kChallengeGapMs) : nowMs;
  if (at >= e.nextChallengeAt) return;
  e.nextChallengeAt = at;
  Schedule(e);
}

void registry::OfferToPacer(endpoint source, int64_t nowMs) {
  hint_result result = pacer_.Offer(source, nowMs);
  switch (result) {
    case hint_result::challenged:
      challenges_.push_back(source);
      ++counters.challengesNew;
      ++counters.hintsForNew;
      return;
    case hint_result::queued: ++counters.hintsForNew; return;
    case hint_result::displaced:
      // This one waits; the displaced one is dropped.
      ++counters.hintsForNew;
      ++counters.dropped[static_cast<int>(drop_reason::displaced)];
      return;
    case hint_result::recent: ++counters.dropped[static_cast<int>(drop_reason::recent)]; return;
    case hint_result::waiting: ++counters.dropped[static_cast<int>(drop_reason::waiting)]; return;
    case hint_result::prefix_full: ++counters.dropped[static_cast<int>(drop_reason::prefix_full)]; return;
    case hint_result::full: ++counters.dropped[static_cast<int>(drop_reason::full)]; return;
  }
}

bool registry::HasRoom(endpoint source) const {
  auto count = perAddress_.find(source.ip);
  return static_cast<int>(entries_.size()) < limits.maxEntries &&
         (count == perAddress_.end() || count->second < limits.entriesPerAddress);
}

bool registry::Answered(endpoint source, const announcement& info, int rttMs, int64_t nowMs, time_t wall) {
  auto it = entries_.find(EndpointKey(source));
  entry* e = nullptr;
  if (it == entries_.end()) {
    // A new server: every bound is checked before anything is kept.
    if (static_cast<int>(entries_.size()) >= limits.maxEntries) {
      ++counters.answersRefused[static_cast<int>(refusal::entries_cap)];
      return false;
    }
    if (!HasRoom(source)) {
      ++counters.answersRefused[static_cast<int>(refusal::address_cap)];
      return false;
    }
    e = Create(source, info, entry_state::listed);
    e->allowance.Fill(limits.announcementsPerSecond, nowMs);
    // The pacer's challenge was sent when the token was made.
    e->lastChallengeAt = nowMs - rttMs;
    List(*e, wall);
  } else {
    e = &it->second;
    if (e->state == entry_state::unverified) {
      // Shown already: only its mark and what it says change.
      e->info = info;
      SetState(*e, entry_state::listed);
      ++listVersion;
    } else if (e->state != entry_state::listed) {
      e->info = info;
      SetState(*e, entry_state::listed);
      List(*e, wall);
    } else if (e->info != info) {
      e->info = info;
      ++listVersion;
    }
  }
  // A hint of it that still waits for a challenge needs none now.
  pacer_.Forget(source);
  ++counters.answersValid;
  e->rttMs = std::max(0, rttMs);
  ++version;
  e->awaitingAnswer = false;
  e->lastAnswerAt = nowMs;
  e->nextChallengeAt = std::max(nowMs, e->lastChallengeAt + limits.pingIntervalMs);
  Schedule(*e);
  return true;
}

bool registry::Restore(endpoint source, const announcement& info, int64_t nowMs, int64_t spreadMs) {
  if (entries_.count(EndpointKey(source)) != 0 || !HasRoom(source)) return false;
  if (!restoredPaceStarted_) {
    // A second's worth at once, as for new servers: a short saved list is
    // challenged over one interval, as if there were no pace.
    restoredPaceStarted_ = true;
    restoredPace_.Fill(restoredPerSecond_, nowMs);
  }
  entry* e = Create(source, info, entry_state::restored);
  e->allowance.Fill(limits.announcementsPerSecond, nowMs);
  // Spread over the interval, so that the answers do not arrive in one burst.
  e->nextChallengeAt =
      nowMs + (spreadMs > 0 ? static_cast<int64_t>(EndpointKey(source) % static_cast<uint64_t>(spreadMs)) : 0);
  Schedule(*e);
  return true;
}

entry* registry::Create(endpoint source, const announcement& info, entry_state state) {
  entry& e = entries_[EndpointKey(source)];
  e.source = source;
  e.info = info;
  e.state = state;
  ++counts_[static_cast<int>(state)];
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

void registry::List(entry& e, time_t wall) {
  e.listedSince = wall;
  ++listVersion;
  ++counters.listedTotal;
  events_.push_back({registry_event::listed, e.source, e.info.description, e.state == entry_state::unverified});
}

void registry::Challenge(entry& e, int64_t nowMs) {
  challenges_.push_back(e.source);
  e.lastChallengeAt = nowMs;
  if (e.state == entry_state::listed) {
    ++counters.challengesListed;
    // Until it answers, asked again sooner: one lost datagram must not cost
    // a server a whole interval, nor its place when unlistafter is short.
    e.awaitingAnswer = true;
    e.nextChallengeAt = nowMs + std::min(limits.pingIntervalMs, kRetryMs);
  } else {
    ++counters.challengesRestored;
    ++e.challengesSent;
    e.nextChallengeAt = nowMs + limits.pingIntervalMs;
  }
}

void registry::Unlist(entry& e) {
  ++listVersion;
  ++version;
  ++counters.unlistedTotal;
  events_.push_back({registry_event::unlisted, e.source, e.info.description, e.state == entry_state::unverified});
}

void registry::TickEntry(entry& e, int64_t nowMs, bool* erase) {
  switch (e.state) {
    case entry_state::listed:
      if (nowMs - e.lastAnswerAt >= limits.unlistAfterMs) {
        Unlist(e);
        *erase = true;
        return;
      }
      if (nowMs >= e.nextChallengeAt) Challenge(e, nowMs);
      return;
    case entry_state::restored:
      if (nowMs < e.nextChallengeAt) return;
      if (e.challengesSent >= kRestoredChallenges) {
        ++counters.restoredForgotten;
        *erase = true;
        return;
      }
      // Its turn comes in ChallengeQueuedRestored.
      e.challengeQueued = true;
      restoredQueue_.push_back(EndpointKey(e.source));
      return;
    case entry_state::unverified:
      if (nowMs - e.lastPongAt >= limits.unlistAfterMs) {
        Unlist(e);
        *erase = true;
        return;
      }
      [[fallthrough]];
    case entry_state::probing:
      if (nowMs >= e.nextProbeAt && !e.probeOpen && !e.probeQueued) Probe(e, nowMs);
      return;
  }
}

// An entry has one next duty: its next challenge or probe, or for a shown
// server leaving the list, whichever comes first. While its probe is open
// or waits for a free one, the probe's end is what moves it on.
void registry::Schedule(entry& e) {
  Unschedule(e);
  switch (e.state) {
    case entry_state::listed:
      e.dueAt = std::min(e.nextChallengeAt, e.lastAnswerAt + limits.unlistAfterMs);
      break;
    case entry_state::restored: e.dueAt = e.challengeQueued ? kNever : e.nextChallengeAt; break;
    case entry_state::probing:
    case entry_state::unverified:
      e.dueAt = e.probeOpen || e.probeQueued ? kNever : e.nextProbeAt;
      if (e.state == entry_state::unverified) e.dueAt = std::min(e.dueAt, e.lastPongAt + limits.unlistAfterMs);
      break;
  }
  duties_.insert({e.dueAt, EndpointKey(e.source)});
}

void registry::Unschedule(const entry& e) { duties_.erase({e.dueAt, EndpointKey(e.source)}); }

// With `unverified`: a hint from an address not on the list also makes an
// entry to probe, while there is room. Its first probe waits a little, so
// that a server that answers the challenge needs none.
void registry::StartProbing(endpoint source, const announcement& info, int64_t nowMs) {
  if (!HasRoom(source) || Count(entry_state::probing) >= limits.maxUnconfirmed) {
    ++counters.probingRefused;
    return;
  }
  entry* e = Create(source, info, entry_state::probing);
  e->allowance.Fill(limits.announcementsPerSecond, nowMs);
  e->lastChallengeAt = nowMs;  // the pacer's, at once or in turn
  e->nextProbeAt = nowMs + std::min(limits.pingIntervalMs, kRetryMs);
  Schedule(*e);
}

void registry::Probe(entry& e, int64_t nowMs) {
  if (probesOpen_ >= kMaxProbes) {
    e.probeQueued = true;
    probeQueue_.push_back(EndpointKey(e.source));
    return;
  }
  ++probesOpen_;
  probes_.push_back(e.source);
  e.probeOpen = true;
  e.lastProbeAt = nowMs;
  ++(e.state == entry_state::probing ? counters.pingsProbing : counters.pingsUnverified);
}

void registry::StartQueuedProbes(int64_t nowMs) {
  while (probesOpen_ < kMaxProbes && !probeQueue_.empty()) {
    auto it = entries_.find(probeQueue_.front());
    probeQueue_.pop_front();
    // An entry that went, or no longer waits, left its key behind.
    if (it == entries_.end() || !it->second.probeQueued) continue;
    entry& e = it->second;
    e.probeQueued = false;
    if (e.state == entry_state::probing || e.state == entry_state::unverified) Probe(e, nowMs);
    Schedule(e);
  }
}

// The end of an open probe; `*it` is set to the end when its entry went
// or no longer waits for probes.
void registry::ProbeEnded(std::unordered_map<uint64_t, entry>::iterator* it) {
  --probesOpen_;
  if (*it == entries_.end()) return;
  entry& e = (*it)->second;
  bool waited = e.probeOpen;
  e.probeOpen = false;
  if (!waited || (e.state != entry_state::probing && e.state != entry_state::unverified)) *it = entries_.end();
}

void registry::ProbeAnswered(endpoint source, int64_t nowMs, time_t wall) {
  auto it = entries_.find(EndpointKey(source));
  ProbeEnded(&it);
  if (it != entries_.end()) {
    entry& e = it->second;
    ++counters.pongs;
    e.rttMs = static_cast<int>(std::min<int64_t>(std::max<int64_t>(0, nowMs - e.lastProbeAt), kProbeWaitMs));
    int64_t interval = limits.pingIntervalMs;
    if (e.state == entry_state::probing && ++e.probesPassed >= kProbeConfirmations) {
      SetState(e, entry_state::unverified);
      e.lastPongAt = nowMs;
      List(e, wall);
    } else if (e.state == entry_state::probing) {
      interval = std::min(limits.pingIntervalMs, kRetryMs);
    } else {
      e.lastPongAt = nowMs;
    }
    ++version;  // a new round-trip time, or a new entry shown
    e.nextProbeAt = std::max(nowMs, e.lastProbeAt + interval);
    Schedule(e);
  }
  StartQueuedProbes(nowMs);
}

void registry::ProbeMissed(endpoint source, int64_t nowMs) {
  auto it = entries_.find(EndpointKey(source));
  ProbeEnded(&it);
  ++counters.probesMissed;
  if (it != entries_.end()) {
    if (it->second.state == entry_state::probing) {
      // Not three in a row: nothing more for it until it announces again.
      Erase(it);
    } else {
      entry& e = it->second;
      e.nextProbeAt = std::max(nowMs, e.lastProbeAt + std::min(limits.pingIntervalMs, kRetryMs));
      Schedule(e);
    }
  }
  StartQueuedProbes(nowMs);
}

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
  ChallengeQueuedRestored(nowMs);
  size_t before = challenges_.size();
  pacer_.Tick(nowMs, &challenges_);
  counters.challengesNew += challenges_.size() - before;
}

void registry::ChallengeQueuedRestored(int64_t nowMs) {
  while (!restoredQueue_.empty()) {
    auto it = entries_.find(restoredQueue_.front());
    // One that answered or went meanwhile left its key behind, and costs
    // no token.
    if (it == entries_.end() || it->second.state != entry_state::restored || !it->second.challengeQueued) {
      restoredQueue_.pop_front();
      continue;
    }
    if (!restoredPace_.Take(restoredPerSecond_, nowMs)) return;
    restoredQueue_.pop_front();
    entry& e = it->second;
    e.challengeQueued = false;
    Challenge(e, nowMs);
    Schedule(e);
  }
}

int64_t registry::NextRestoredChallengeAt() const {
  if (restoredQueue_.empty()) return kNever;
  if (restoredPace_.thousandths >= 1000) return restoredPace_.at;
  // The bucket refills restoredPerSecond_ thousandths of a token a millisecond.
  return restoredPace_.at + (1000 - restoredPace_.thousandths + restoredPerSecond_ - 1) / restoredPerSecond_;
}

int64_t registry::NextDueAt() const {
  int64_t next = duties_.empty() ? kNever : duties_.begin()->first;
  return std::min({next, pacer_.NextDueAt(), NextRestoredChallengeAt()});
}

std::vector<endpoint> registry::TakeChallenges() {
  std::vector<endpoint> taken;
  taken.swap(challenges_);
  return taken;
}

std::vector<endpoint> registry::TakeProbes() {
  std::vector<endpoint> taken;
  taken.swap(probes_);
  return taken;
}

std::vector<registry_event> registry::TakeEvents() {
  std::vector<registry_event> taken;
  // Events come out in the order they happened, and the next call starts from an empty queue.
  taken.swap(events_);
  return taken;
}

}  // namespace meta
