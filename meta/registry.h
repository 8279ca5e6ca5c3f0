// The list of game servers: those that proved they answer at the address and
// port they announce from, what they say, and the bounds that keep the list
// honest and small whatever arrives.
//
// An announcement ("LISTME") is only a hint: "challenge me". It never
// changes an entry and never lists one, since anyone can forge its source.
// A hint from an address and port not on the list goes to the challenge
// pacer (challenge_pacer.h), which bounds what hints may cost; a hint from a
// listed server brings its next challenge forward. A server is listed when
// an answer with a valid token (challenge.h) arrives from its own address
// and port, and what the list shows of it changes only with such answers.
// Nothing is kept for an address that never answered.
//
// A listed server is challenged every `pinginterval` ms, and again every
// min(`pinginterval`, 500) ms while its latest challenge is unanswered; it
// leaves the list when no valid answer came for `unlistafter` ms. Servers
// from the state file wait unseen for their first answer, challenged up to
// kRestoredChallenges times, then forgotten; their challenges, all together,
// go at most kRestoredPace times `unconfirmedpingrate` a second (they
// answered before the restart, so they wait less than new servers, but a
// long saved list must not come back as a burst), in the order they fell
// due.
//
// With `unverified`, servers from before the challenge, which answer only
// PING, are listed too, marked unverified: a hint also makes a probing
// entry, which the caller PINGs from a fresh socket for every probe; after
// kProbeConfirmations PONGs in a row it is listed as unverified, then
// probed every `pinginterval` and unlisted after `unlistafter` ms without
// a PONG. A probing entry that misses a probe is forgotten. What such an
// entry shows comes from its announcements, for want of anything better;
// once it answers a challenge it is a verified server like any other.
//
// Pure logic: time is passed in (a steady millisecond clock for pacing, the
// wall clock in seconds for "listed since"), and the endpoints to challenge
// are collected for the caller, which owns the sockets, makes the tokens and
// checks the answers. Each entry has one next duty (a challenge, or leaving
// the list) kept in time order, so that the caller can sleep until
// NextDueAt() and Tick() handles only the entries whose duty has come.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "announcement.h"
#include "challenge_pacer.h"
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

const int kRestoredChallenges = 3;  // to a saved server before it is forgotten
const int kRestoredPace = 10;       // saved servers' challenges a second, per one of unconfirmedPingsPerSecond
const int kRetryMs = 500;           // at most this long between challenges while one is unanswered
const int kProbeConfirmations = 3;  // PONGs in a row, each to a fresh port, before an unverified listing
const int kMaxProbes = 64;          // probes open at once
const int kProbeWaitMs = 1000;      // for a probe's PONG

struct registry_limits {
  int maxEntries = 10000;
  int entriesPerAddress = 256;
  int maxUnconfirmed = 1000;            // hints waiting for a challenge
  int unconfirmedPingsPerSecond = 100;  // challenges a second to servers not yet listed
  int announcementsPerSecond = 5;       // hints a second from one listed source address and port
  int pingIntervalMs = 2000;            // between challenges to a listed server
  int unlistAfterMs = 30000;            // without a valid answer, a server leaves the list
  bool unverified = false;              // list servers that answer PING only, marked so
};

// listed and unverified are shown: listed proved by its answers, unverified
// only by PONGs to its address.
enum class entry_state { listed, restored, probing, unverified };
const int kEntryStates = 4;
const char* EntryStateName(entry_state state);

struct entry {
  endpoint source;
  announcement info;  // from its latest valid answer (or the state file, while restored)
  entry_state state = entry_state::listed;
  bool awaitingAnswer = false;  // its latest challenge is unanswered
  int challengesSent = 0;       // while restored
  bool challengeQueued = false; // while restored: its challenge is due, waiting for the saved servers' pace
  bool probeOpen = false;       // a probe PING waits for its PONG
  bool probeQueued = false;     // due, waiting for one of the kMaxProbes
  int probesPassed = 0;         // while probing: PONGs in a row
  int64_t lastProbeAt = 0;
  int64_t nextProbeAt = 0;
  int64_t lastPongAt = 0;       // while unverified: it leaves unlistAfterMs after this
  int64_t lastChallengeAt = 0;
  int64_t nextChallengeAt = 0;
  int64_t lastAnswerAt = 0;     // while listed: it leaves unlistAfterMs after this
  int rttMs = -1;
  time_t listedSince = 0;
  token_bucket allowance;  // hints, `announcementsPerSecond` a second
  // Where the entry waits in the registry's order of duties (see Schedule).
  int64_t dueAt = 0;
};

// Why a hint was not taken (after parsing: see parse_result). `rate` is
// a listed source's announcement rate; the others are the pacer's.
enum class drop_reason { rate, recent, waiting, prefix_full, full, displaced };
const int kDropReasons = 6;
const char* DropReasonName(drop_reason reason);

// Why an answer on the challenge socket did not count.
enum class refusal { malformed, bad_token, expired, entries_cap, address_cap };
const int kRefusals = 5;
const char* RefusalName(refusal reason);

struct registry_counters {
  uint64_t announcements = 0;  // every datagram on the announcement port
  uint64_t parseRejected[kParseResults] = {};
  uint64_t dropped[kDropReasons] = {};
  uint64_t hintsForNew = 0;     // taken: challenged at once or waiting
  uint64_t hintsFromListed = 0; // taken: a listed or saved server's next challenge brought forward
  uint64_t challengesNew = 0;   // through the pacer
  uint64_t challengesListed = 0;
  uint64_t challengesRestored = 0;
  uint64_t answersValid = 0;
  uint64_t answersRefused[kRefusals] = {};
  uint64_t pongsUnexpected = 0;  // anything else on the challenge socket, a bare PONG included
  uint64_t listedTotal = 0;
  uint64_t unlistedTotal = 0;
  uint64_t restoredForgotten = 0;  // saved servers that never answered
  // Probes of servers that answer PING only (with `unverified`).
  uint64_t pingsProbing = 0;
  uint64_t pingsUnverified = 0;
  uint64_t pongs = 0;
  uint64_t probesMissed = 0;
  uint64_t probingRefused = 0;  // no probing entry made: a bound was reached
};

struct registry_event {
  enum kind_t { listed, unlisted } kind;
  endpoint source;
  std::string description;  // as the server said it (untrusted bytes)
  bool unverified = false;  // listed by PONGs only, or unlisted for want of them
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
  // A parsed announcement: a hint. What it says is not taken.
  void Announce(endpoint source, const announcement& info, int64_t nowMs);
  // An answer with a valid token came from `source`, `rttMs` after its
  // challenge: the server is listed (when there is room) and shown as it
  // says. False when it was refused for a bound.
  bool Answered(endpoint source, const announcement& info, int rttMs, int64_t nowMs, time_t wall);
  // An entry from the state file: challenged within `spreadMs`, listed again
  // if it answers. False when a bound is reached.
  bool Restore(endpoint source, const announcement& info, int64_t nowMs, int64_t spreadMs);
  // Sends the challenges that are due, unlists servers that stopped
  // answering and forgets saved servers that never did: the duties due at
  // `nowMs`, and only those; then the waiting hints whose turn has come.
  void Tick(int64_t nowMs);
  // When Tick next has something to do (kNever: nothing). Changes with every
  // call above; a time already past means at once.
  int64_t NextDueAt() const;

  // Endpoints to challenge and events to report, taken by the caller.
  std::vector<endpoint> TakeChallenges();
  std::vector<registry_event> TakeEvents();

  // Probes (with `unverified`): the endpoints to PING now, each from a
  // fresh socket; the caller reports each one's end, a PONG or none within
  // kProbeWaitMs, exactly once.
  std::vector<endpoint> TakeProbes();
  void ProbeAnswered(endpoint source, int64_t nowMs, time_t wall);
  void ProbeMissed(endpoint source, int64_t nowMs);
  int ProbesOpen() const { return probesOpen_; }

  const std::unordered_map<uint64_t, entry>& Entries() const { return entries_; }
  int Count(entry_state state) const;
  size_t Size() const { return entries_.size(); }
  const entry* Find(endpoint source) const;
  const challenge_pacer& Pacer() const { return pacer_; }

 private:
  std::unordered_map<uint64_t, entry> entries_;
  std::unordered_map<uint32_t, int> perAddress_;
  int counts_[kEntryStates] = {};
  challenge_pacer pacer_;
  // The entries by the time of their next duty.
  using due_order = std::set<std::pair<int64_t, uint64_t>>;
  due_order duties_;
  std::vector<uint64_t> dueNow_;  // Tick's work list, kept to spare an allocation a tick
  std::vector<endpoint> challenges_;
  std::vector<registry_event> events_;
  std::vector<endpoint> probes_;
  std::deque<uint64_t> probeQueue_;  // due for a probe, waiting for a free one
  int probesOpen_ = 0;
  // Saved servers whose challenge is due, oldest first, and the pace they
  // are challenged at (kRestoredPace times unconfirmedPingsPerSecond).
  std::deque<uint64_t> restoredQueue_;
  token_bucket restoredPace_;
  int restoredPerSecond_;
  bool restoredPaceStarted_ = false;

  void Hint(entry& e, const announcement& info, int64_t nowMs);
  void StartProbing(endpoint source, const announcement& info, int64_t nowMs);
  void Probe(entry& e, int64_t nowMs);
  void ProbeEnded(std::unordered_map<uint64_t, entry>::iterator* it);
  void StartQueuedProbes(int64_t nowMs);
  void ChallengeQueuedRestored(int64_t nowMs);
  int64_t NextRestoredChallengeAt() const;
  bool HasRoom(endpoint source) const;
  void OfferToPacer(endpoint source, int64_t nowMs);
  entry* Create(endpoint source, const announcement& info, entry_state state);
  void Erase(std::unordered_map<uint64_t, entry>::iterator it);
  void SetState(entry& e, entry_state state);
  void List(entry& e, time_t wall);
  void Challenge(entry& e, int64_t nowMs);
  void TickEntry(entry& e, int64_t nowMs, bool* erase);
  void Unlist(entry& e);
  void Schedule(entry& e);
  void Unschedule(const entry& e);
};

}  // namespace meta
