// The list of game servers: what each announced, whether it answered, and the
// bounds that keep the list honest and small whatever arrives.
//
// A new announcement makes a pending entry; the metaserver PINGs its address
// from a socket other than the announcement port and lists the entry only
// once "PONG" comes back. A pending entry gets at most kConfirmPings PINGs,
// then it turns quiet: nothing is sent to it and its announcements are
// dropped for kQuietMs. A listed entry is PINGed every `pinginterval` ms and
// leaves the list after kMissLimit unanswered PINGs in a row.
//
// Pure logic: time is passed in (a steady millisecond clock for pacing, the
// wall clock in seconds for "listed since"), and the PINGs to send are
// collected for the caller, which owns the sockets. Each entry has one next
// duty (a PING, a miss, the end of its quiet time) kept in time order, so
// that the caller can sleep until NextDueAt() and Tick() handles only the
// entries whose duty has come, not the whole list.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "announcement.h"
#include "clock.h"
#include "endpoint.h"
#include "token_bucket.h"

namespace meta {

std::string AddressText(uint32_t ip);
bool ParseAddress(const std::string& text, uint32_t* ip);
bool IsLoopback(uint32_t ip);
// The address readers are shown for a server at `ip`: one in 127.0.0.0/8
// appears under `publicAddress` when that is set (not 0), so that the list
// and the live paths name it the same way.
inline uint32_t ShownAddress(uint32_t ip, uint32_t publicAddress) {
  return IsLoopback(ip) && publicAddress != 0 ? publicAddress : ip;
}

const int kConfirmPings = 3;           // PINGs to a pending entry before it turns quiet
const int kMissLimit = 3;              // unanswered PINGs in a row that unlist a server
const int64_t kQuietMs = 10 * 60 * 1000;

struct registry_limits {
  int maxEntries = 10000;
  int entriesPerAddress = 256;
  int maxUnconfirmed = 1000;
  int unconfirmedPingsPerSecond = 100;
  int announcementsPerSecond = 5;  // per source address and port
  int pingIntervalMs = 2000;       // listed servers; also the retry of a pending one
};

enum class entry_state { pending, quiet, listed };

struct entry {
  endpoint source;
  announcement info;
  entry_state state = entry_state::pending;
  bool restored = false;       // from the state file: was listed before a restart
  bool awaitingPong = false;
  int pingsSent = 0;           // while pending
  int missed = 0;              // while listed: unanswered PINGs in a row
  int64_t lastPingAt = 0;
  int64_t nextPingAt = 0;
  int64_t quietUntil = 0;
  int rttMs = -1;
  time_t listedSince = 0;
  token_bucket allowance;  // announcements, `announcementsPerSecond` a second
  // Where the entry waits in the registry's order of duties (see Schedule).
  int64_t dueAt = 0;
  bool paced = false;  // its next duty is a PING that waits for the pending-PING allowance
};

// Why an announcement was not taken (after parsing: see parse_result).
enum class drop_reason { rate, quiet, entries_cap, address_cap, unconfirmed_cap };
const int kDropReasons = 5;
const char* DropReasonName(drop_reason reason);

struct registry_counters {
  uint64_t announcements = 0;  // every datagram on the announcement port
  uint64_t parseRejected[kParseResults] = {};
  uint64_t dropped[kDropReasons] = {};
  uint64_t pingsPending = 0;   // PINGs to unconfirmed addresses
  uint64_t pingsListed = 0;    // PINGs to listed servers
  uint64_t pongs = 0;
  uint64_t pongsUnexpected = 0;
  uint64_t listedTotal = 0;
  uint64_t unlistedTotal = 0;
  uint64_t unanswered = 0;     // pending entries that never answered
};

struct registry_event {
  enum kind_t { listed, unlisted } kind;
  endpoint source;
  std::string description;  // as announced (untrusted bytes)
};

class registry {
 public:
  registry_limits limits;
  registry_counters counters;
  // The list's two versions, kept here alone: readers compare them with the
  // version of what they last built or heard.
  // Changes whenever the list a reader sees changes: a server listed or
  // unlisted, or what a listed server announces. /events and the live side
  // follow this one.
  uint64_t listVersion = 0;
  // Changes with listVersion and with every round-trip time: all that
  // /servers.json shows.
  uint64_t version = 0;

  explicit registry(const registry_limits& limits);

  // A datagram arrived on the announcement port.
  void Received(endpoint source, const uint8_t* data, size_t size, int64_t nowMs);
  void Announce(endpoint source, const announcement& info, int64_t nowMs);
  // A "PONG" arrived on the PING socket; false when nothing waited for it.
  bool Pong(endpoint source, int64_t nowMs, time_t wall);
  // An entry from the state file: PINGed within `spreadMs`, listed again if it
  // answers. False when a bound is reached.
  bool Restore(endpoint source, const announcement& info, int64_t nowMs, int64_t spreadMs);
  // Sends the PINGs that are due, turns silent pending entries quiet, unlists
  // servers that stopped answering and forgets quiet entries whose time is up:
  // the duties due at `nowMs`, and only those.
  void Tick(int64_t nowMs);
  // When Tick next has something to do (kNever: nothing). Changes with every
  // call above; a time already past means at once.
  int64_t NextDueAt() const;

  // PINGs to send and events to report, taken by the caller.
  std::vector<endpoint> TakePings();
  std::vector<registry_event> TakeEvents();

  const std::unordered_map<uint64_t, entry>& Entries() const { return entries_; }
  int Count(entry_state state) const;
  size_t Size() const { return entries_.size(); }
  const entry* Find(endpoint source) const;

 private:
  std::unordered_map<uint64_t, entry> entries_;
  std::unordered_map<uint32_t, int> perAddress_;
  int counts_[3] = {0, 0, 0};
  token_bucket pingAllowance_;  // PINGs to pending addresses
  bool pingAllowanceStarted_ = false;
  // When the pending-PING allowance, found empty, has a PING again.
  int64_t pingRefillAt_ = std::numeric_limits<int64_t>::min();
  // The entries by the time of their next duty: `paced_` those whose duty is
  // a PING that needs the pending-PING allowance (served in order while it
  // lasts), `duties_` all others.
  using due_order = std::set<std::pair<int64_t, uint64_t>>;
  due_order duties_;
  due_order paced_;
  std::vector<uint64_t> dueNow_;  // Tick's work list, kept to spare an allocation a tick
  std::vector<endpoint> pings_;
  std::vector<registry_event> events_;

  entry* Create(endpoint source, const announcement& info);
  void Erase(std::unordered_map<uint64_t, entry>::iterator it);
  void SetState(entry& e, entry_state state);
  bool TakePendingPingAllowance(int64_t nowMs);
  void Ping(entry& e, int64_t nowMs);
  void TickEntry(entry& e, int64_t nowMs, bool* erase);
  void Unlist(entry& e);
  void Schedule(entry& e);
  void Unschedule(const entry& e);
  void TakeDue(due_order& order, int64_t nowMs);
  void HandleDue(int64_t nowMs);
};

}  // namespace meta
