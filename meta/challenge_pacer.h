// The pace of challenges to servers not yet on the list. Anyone can send an
// announcement with any source address, so each one only asks "challenge
// me", and what those requests (hints) may cost is bounded here:
//
// - per destination: one challenge per address and port every
//   kChallengeGapMs; a hint for an endpoint challenged more recently is
//   dropped. What is remembered for this is no more than the bucket below
//   lets through in that time.
// - in all: `perSecond` challenges a second, a token bucket holding one
//   second's worth.
// - waiting: while the bucket has tokens and nothing waits, a hint is
//   challenged at once. Otherwise it waits in the queue of its /24 prefix
//   (ip >> 8), at most kWaitingPerPrefix there and `maxWaiting` in all, and
//   the queues are served round-robin, one hint per prefix per turn, so that
//   a storm of hints from some prefixes cannot starve a server in another:
//   with P prefixes waiting, a new prefix's hint is challenged within P
//   turns. When every place is taken, a hint whose prefix has fewer waiting
//   than the longest queue takes the place of that queue's oldest hint;
//   otherwise it is dropped. A hint already waiting is not queued twice.
//
// Pure logic: time is passed in, the challenges due are handed to the
// caller, and NextDueAt says when the next waiting hint may go.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "endpoint.h"
#include "token_bucket.h"

namespace meta {

const int64_t kChallengeGapMs = 2000;  // between two challenges to one endpoint
const int kWaitingPerPrefix = 16;      // waiting hints of one /24

// What became of a hint.
enum class hint_result {
  challenged,   // at once
  queued,       // waits for its prefix's turn
  displaced,    // waits, in the place of the oldest hint of the longest queue
  recent,       // dropped: its endpoint was challenged less than kChallengeGapMs ago
  waiting,      // dropped: it waits already
  prefix_full,  // dropped: its /24 has kWaitingPerPrefix waiting
  full,         // dropped: every place is taken, and no queue is longer than its prefix's
};

class challenge_pacer {
 public:
  challenge_pacer(int perSecond, int maxWaiting);

  // A hint for `e` at `nowMs`; on `challenged` the caller sends the challenge.
  hint_result Offer(endpoint e, int64_t nowMs);
  // `e` needs no challenge any more (it answered one): its waiting hint goes.
  void Forget(endpoint e);
  // Appends the waiting hints whose turn has come to `challenges`.
  void Tick(int64_t nowMs, std::vector<endpoint>* challenges);
  // When Tick has a challenge to send (kNever: nothing waits; a time past:
  // at once).
  int64_t NextDueAt() const;

  size_t Waiting() const { return waiting_.size(); }
  // The endpoints remembered as challenged within kChallengeGapMs.
  size_t Remembered() const { return recentOrder_.size(); }
  size_t Prefixes() const { return queues_.size(); }

 private:
  struct prefix_queue {
    std::array<endpoint, kWaitingPerPrefix> hints;  // a ring, its oldest at `first`
    int first = 0;
    int count = 0;
    std::list<uint32_t>::iterator turn;        // its place in turns_
    std::list<uint32_t>::iterator sameLength;  // its place in byLength_[count]
  };

  int perSecond_;
  size_t maxWaiting_;
  token_bucket bucket_;
  bool started_ = false;
  // Endpoints challenged in the last kChallengeGapMs, oldest first, and the
  // time of each.
  std::deque<std::pair<int64_t, uint64_t>> recentOrder_;
  std::unordered_map<uint64_t, int64_t> recentAt_;
  // The waiting hints: a queue per prefix, the prefixes in the order of
  // their turns, and by the length of their queues (longest_ the longest).
  std::unordered_map<uint32_t, prefix_queue> queues_;
  std::list<uint32_t> turns_;
  std::array<std::list<uint32_t>, kWaitingPerPrefix + 1> byLength_;
  int longest_ = 0;
  std::unordered_set<uint64_t> waiting_;

  void Start(int64_t nowMs);
  void ExpireRecent(int64_t nowMs);
  bool IsRecent(uint64_t key, int64_t nowMs) const;
  void Remember(uint64_t key, int64_t nowMs);
  void Push(endpoint e);
  endpoint PopOldest(uint32_t prefix);
  void SetLength(prefix_queue& q, uint32_t prefix, int length);
  void DropIfEmpty(uint32_t prefix);
};

}  // namespace meta
