#include "challenge_pacer.h"

#include <algorithm>

#include "clock.h"

namespace meta {

namespace {

uint32_t PrefixOf(endpoint e) { return e.ip >> 8; }

}  // namespace

challenge_pacer::challenge_pacer(int perSecond, int maxWaiting)
    : perSecond_(std::max(1, perSecond)), maxWaiting_(static_cast<size_t>(std::max(1, maxWaiting))) {}

void challenge_pacer::Start(int64_t nowMs) {
  // A second's worth at once: a metaserver that starts with a few servers
  // announcing challenges them all without waiting.
  if (started_) return;
  started_ = true;
  bucket_.Fill(perSecond_, nowMs);
}

void challenge_pacer::ExpireRecent(int64_t nowMs) {
  while (!recentOrder_.empty() && nowMs - recentOrder_.front().first >= kChallengeGapMs) {
    auto it = recentAt_.find(recentOrder_.front().second);
    if (it != recentAt_.end() && it->second == recentOrder_.front().first) recentAt_.erase(it);
    recentOrder_.pop_front();
  }
}

bool challenge_pacer::IsRecent(uint64_t key, int64_t nowMs) const {
  auto it = recentAt_.find(key);
  return it != recentAt_.end() && nowMs - it->second < kChallengeGapMs;
}

void challenge_pacer::Remember(uint64_t key, int64_t nowMs) {
  recentAt_[key] = nowMs;
  recentOrder_.push_back({nowMs, key});
}

hint_result challenge_pacer::Offer(endpoint e, int64_t nowMs) {
  Start(nowMs);
  ExpireRecent(nowMs);
  uint64_t key = EndpointKey(e);
  if (waiting_.count(key) != 0) return hint_result::waiting;
  if (IsRecent(key, nowMs)) return hint_result::recent;
  // Nothing waits: no one's turn is taken by going first.
  if (turns_.empty() && bucket_.Take(perSecond_, nowMs)) {
    Remember(key, nowMs);
    return hint_result::challenged;
  }
  auto own = queues_.find(PrefixOf(e));
  int ownLength = own == queues_.end() ? 0 : own->second.count;
  if (ownLength >= kWaitingPerPrefix) return hint_result::prefix_full;
  hint_result result = hint_result::queued;
  if (waiting_.size() >= maxWaiting_) {
    if (ownLength >= longest_) return hint_result::full;
    // The longest queue gives up its oldest: a storm from few prefixes pays
    // for the places it holds, not the prefixes with one or two waiting.
    PopOldest(byLength_[static_cast<size_t>(longest_)].front());
    result = hint_result::displaced;
  }
  Push(e);
  return result;
}

void challenge_pacer::Forget(endpoint e) {
  uint64_t key = EndpointKey(e);
  if (waiting_.erase(key) == 0) return;
  uint32_t prefix = PrefixOf(e);
  prefix_queue& q = queues_.at(prefix);
  // At most kWaitingPerPrefix to look through: the later ones move up.
  int at = 0;
  while (at < q.count && !(q.hints[static_cast<size_t>((q.first + at) % kWaitingPerPrefix)] == e)) ++at;
  for (int i = at; i + 1 < q.count; ++i)
    q.hints[static_cast<size_t>((q.first + i) % kWaitingPerPrefix)] =
        q.hints[static_cast<size_t>((q.first + i + 1) % kWaitingPerPrefix)];
  SetLength(q, prefix, q.count - 1);
  DropIfEmpty(prefix);
}

void challenge_pacer::Tick(int64_t nowMs, std::vector<endpoint>* challenges) {
  Start(nowMs);
  ExpireRecent(nowMs);
  while (!turns_.empty() && bucket_.Take(perSecond_, nowMs)) {
    // This prefix's turn: its oldest hint goes, and the prefix, if it has
    // more, waits behind every other prefix for its next turn.
    uint32_t prefix = turns_.front();
    turns_.splice(turns_.end(), turns_, turns_.begin());
    endpoint e = PopOldest(prefix);
    Remember(EndpointKey(e), nowMs);
    challenges->push_back(e);
  }
}

int64_t challenge_pacer::NextDueAt() const {
  if (turns_.empty()) return kNever;
  if (!started_ || bucket_.thousandths >= 1000) return bucket_.at;
  // The bucket refills perSecond_ thousandths of a token a millisecond.
  return bucket_.at + (1000 - bucket_.thousandths + perSecond_ - 1) / perSecond_;
}

void challenge_pacer::Push(endpoint e) {
  uint32_t prefix = PrefixOf(e);
  auto it = queues_.find(prefix);
  if (it == queues_.end()) {
    it = queues_.emplace(prefix, prefix_queue()).first;
    it->second.turn = turns_.insert(turns_.end(), prefix);
  }
  prefix_queue& q = it->second;
  q.hints[static_cast<size_t>((q.first + q.count) % kWaitingPerPrefix)] = e;
  SetLength(q, prefix, q.count + 1);
  waiting_.insert(EndpointKey(e));
}

endpoint challenge_pacer::PopOldest(uint32_t prefix) {
  prefix_queue& q = queues_.at(prefix);
  endpoint e = q.hints[static_cast<size_t>(q.first)];
  q.first = (q.first + 1) % kWaitingPerPrefix;
  SetLength(q, prefix, q.count - 1);
  waiting_.erase(EndpointKey(e));
  DropIfEmpty(prefix);
  return e;
}

void challenge_pacer::SetLength(prefix_queue& q, uint32_t prefix, int length) {
  std::list<uint32_t>& before = byLength_[static_cast<size_t>(q.count)];
  std::list<uint32_t>& after = byLength_[static_cast<size_t>(length)];
  // The node moves from one list to the other: nothing is allocated for a
  // hint that only changes a queue's length.
  if (q.count > 0 && length > 0)
    after.splice(after.end(), before, q.sameLength);
  else if (q.count > 0)
    before.erase(q.sameLength);
  else if (length > 0)
    q.sameLength = after.insert(after.end(), prefix);
  q.count = length;
  // Lengths change by one, so the longest moves by one at most.
  longest_ = std::max(longest_, length);
  while (longest_ > 0 && byLength_[static_cast<size_t>(longest_)].empty()) --longest_;
}

void challenge_pacer::DropIfEmpty(uint32_t prefix) {
  auto it = queues_.find(prefix);
  if (it == queues_.end() || it->second.count > 0) return;
  turns_.erase(it->second.turn);
  queues_.erase(it);
}

}  // namespace meta
