// The pace of challenges to servers not yet listed, with the clock in the
// test's hand: each bound holds exactly, storms from many prefixes or from
// one cannot starve a server elsewhere, and what is kept stays bounded.
#include "challenge_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "clock.h"

namespace {

using meta::challenge_pacer;
using meta::endpoint;
using meta::hint_result;

endpoint At(uint32_t ip, uint16_t port) {
  endpoint e;
  e.ip = ip;
  e.port = port;
  return e;
}

// Hosts in 198.18.0.0/15: prefix p (0..511), host h.
endpoint Storm(uint32_t prefix, uint32_t host, uint16_t port = 8550) {
  return At(0xC6120000u + (prefix << 8) + (host & 0xFF), port);
}

const endpoint kReal = At(0xCB007105, 8550);  // 203.0.113.5, another prefix

// Drives the pacer as the program does: a Tick at each NextDueAt up to `to`;
// the challenges with their times.
std::vector<std::pair<int64_t, endpoint>> RunUntil(challenge_pacer& p, int64_t from, int64_t to) {
  std::vector<std::pair<int64_t, endpoint>> sent;
  for (int64_t t = std::max(from, p.NextDueAt()); t <= to; t = std::max(t + 1, p.NextDueAt())) {
    std::vector<endpoint> due;
    p.Tick(t, &due);
    for (const endpoint& e : due) sent.push_back({t, e});
    if (p.NextDueAt() == meta::kNever) break;
  }
  return sent;
}

TEST(ChallengePacer, OneChallengePerEndpointEveryTwoSeconds) {
  challenge_pacer p(100, 1000);
  std::vector<int64_t> challenged;
  for (int64_t t = 0; t < 10000; t += 100) {
    hint_result r = p.Offer(kReal, t);
    if (r == hint_result::challenged) challenged.push_back(t);
    else EXPECT_EQ(r, hint_result::recent) << t;
  }
  EXPECT_EQ(challenged, (std::vector<int64_t>{0, 2000, 4000, 6000, 8000}));
}

TEST(ChallengePacer, TheBucketAndThePlacesBoundChallengesAndWaitingHints) {
  struct bound_case {
    const char* what;
    int perSecond, maxWaiting;
    int prefixes, perPrefix;  // distinct endpoints offered at 0 ms, prefix by prefix
    int atOnce;               // challenged at once
    int waiting;              // then waiting
    int prefixFull, full, displaced;
  };
  const bound_case cases[] = {
      {"a second's worth at once, the rest waits", 100, 1000, 30, 10, 100, 200, 0, 0, 0},
      {"16 waiting per prefix", 1, 1000, 1, 40, 1, 16, 23, 0, 0},
      // 4 + 5 + 5 + 5 + 1 fill the places; the fifth prefix's next three take
      // the places of the three longest queues' oldest; then all are four long.
      {"all places taken: the shorter displaces, the equal is dropped", 1, 20, 5, 5, 1, 20, 0, 1, 3},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.what);
    challenge_pacer p(c.perSecond, c.maxWaiting);
    std::map<hint_result, int> results;
    for (int prefix = 0; prefix < c.prefixes; ++prefix)
      for (int host = 0; host < c.perPrefix; ++host) {
        ++results[p.Offer(Storm(static_cast<uint32_t>(prefix), static_cast<uint32_t>(host)), 0)];
        ASSERT_LE(p.Waiting(), static_cast<size_t>(c.maxWaiting));
      }
    EXPECT_EQ(results[hint_result::challenged], c.atOnce);
    EXPECT_EQ(p.Waiting(), static_cast<size_t>(c.waiting));
    EXPECT_EQ(results[hint_result::prefix_full], c.prefixFull);
    EXPECT_EQ(results[hint_result::full], c.full);
    EXPECT_EQ(results[hint_result::displaced], c.displaced);
    // The waiting ones go at the bucket's pace: one per 1000 / perSecond ms.
    std::vector<std::pair<int64_t, endpoint>> sent = RunUntil(p, 0, 100000);
    EXPECT_EQ(sent.size(), static_cast<size_t>(c.waiting));
    for (size_t i = 1; i < sent.size(); ++i)
      EXPECT_GE(sent[i].first - sent[i - 1].first, 1000 / c.perSecond - 1) << i;
    EXPECT_EQ(p.Waiting(), 0u);
  }
}

// When every place is taken, a prefix with fewer waiting takes the place of
// the longest queue's oldest hint until the two are as long.
TEST(ChallengePacer, TheLongestQueueGivesUpItsOldestHints) {
  challenge_pacer p(1, 20);
  const uint32_t a = 0, b = 1, c = 2;
  EXPECT_EQ(p.Offer(Storm(a, 0), 0), hint_result::challenged);
  for (uint32_t h = 1; h <= 16; ++h) EXPECT_EQ(p.Offer(Storm(a, h), 0), hint_result::queued);
  for (uint32_t h = 0; h < 4; ++h) EXPECT_EQ(p.Offer(Storm(b, h), 0), hint_result::queued);
  std::map<hint_result, int> results;
  for (uint32_t h = 0; h < 10; ++h) ++results[p.Offer(Storm(c, h), 0)];
  EXPECT_EQ(results[hint_result::displaced], 8) << "until a and c are eight long";
  EXPECT_EQ(results[hint_result::full], 2);
  EXPECT_EQ(p.Waiting(), 20u);
  // In turn: a's oldest left (a9), then b's, then c's.
  std::vector<std::pair<int64_t, endpoint>> sent = RunUntil(p, 0, 3000);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].second, Storm(a, 9));
  EXPECT_EQ(sent[1].second, Storm(b, 0));
  EXPECT_EQ(sent[2].second, Storm(c, 0));
}

TEST(ChallengePacer, AHintWaitsOnceAndGoesWhenItsEndpointAnswered) {
  challenge_pacer p(1, 1000);
  EXPECT_EQ(p.Offer(Storm(0, 1), 0), hint_result::challenged);
  EXPECT_EQ(p.Offer(Storm(0, 2), 0), hint_result::queued);
  EXPECT_EQ(p.Offer(Storm(0, 2), 10), hint_result::waiting);
  EXPECT_EQ(p.Offer(Storm(0, 3), 10), hint_result::queued);
  EXPECT_EQ(p.Waiting(), 2u);
  EXPECT_EQ(p.NextDueAt(), 1000) << "one token a second";
  p.Forget(Storm(0, 2));
  EXPECT_EQ(p.Waiting(), 1u);
  std::vector<std::pair<int64_t, endpoint>> sent = RunUntil(p, 0, 5000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, Storm(0, 3));
  EXPECT_EQ(sent[0].first, 1000);
  EXPECT_EQ(p.NextDueAt(), meta::kNever);
  EXPECT_EQ(p.Prefixes(), 0u);
}

// A storm from many prefixes: ten new endpoints' hints every millisecond,
// far above the rate. A real server's hint from another prefix is
// challenged within one round of the prefixes waiting, its own included:
// (prefixes + 1) / rate seconds.
TEST(ChallengePacer, AStormFromManyPrefixesDelaysAnotherByOneRoundAtMost) {
  for (int prefixes : {50, 250}) {
    SCOPED_TRACE(prefixes);
    const int perSecond = 100;
    challenge_pacer p(perSecond, 1000);
    const int64_t realAt = 5000;
    int64_t challengedAt = -1;
    uint32_t next = 0;
    for (int64_t t = 0; t <= 20000 && challengedAt < 0; ++t) {
      // Ten storm hints a millisecond, the prefixes in turn, new hosts and ports.
      for (int i = 0; i < 10; ++i, ++next)
        p.Offer(Storm(next % static_cast<uint32_t>(prefixes), next / 512, static_cast<uint16_t>(next)), t);
      if (t == realAt) {
        hint_result r = p.Offer(kReal, t);
        EXPECT_TRUE(r == hint_result::queued || r == hint_result::displaced) << static_cast<int>(r);
      }
      std::vector<endpoint> due;
      if (p.NextDueAt() <= t) p.Tick(t, &due);
      for (const endpoint& e : due)
        if (e == kReal) challengedAt = t;
      ASSERT_LE(p.Waiting(), 1000u);
    }
    ASSERT_GE(challengedAt, realAt);
    EXPECT_LE(challengedAt - realAt, 1000 * (prefixes + 1) / perSecond) << challengedAt - realAt << " ms";
  }
}

// A storm from one /24 holds its 16 places and no more: another prefix's
// hint waits for that prefix's one turn at most.
TEST(ChallengePacer, AStormFromOnePrefixDelaysAnotherByOneTurnAtMost) {
  challenge_pacer p(100, 1000);
  uint32_t next = 0;
  for (int64_t t = 0; t <= 3000; ++t) {
    for (int i = 0; i < 10; ++i, ++next) p.Offer(Storm(7, next, static_cast<uint16_t>(next)), t);
    std::vector<endpoint> due;
    if (p.NextDueAt() <= t) p.Tick(t, &due);
  }
  EXPECT_LE(p.Waiting(), static_cast<size_t>(meta::kWaitingPerPrefix));
  EXPECT_GE(p.Waiting(), static_cast<size_t>(meta::kWaitingPerPrefix - 1));
  EXPECT_EQ(p.Offer(kReal, 3001), hint_result::queued);
  std::vector<std::pair<int64_t, endpoint>> sent = RunUntil(p, 3001, 4000);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(sent[0].second == kReal || sent[1].second == kReal) << "after one storm challenge at most";
}

// Whatever arrives, the pacer keeps at most `maxWaiting` hints in at most
// as many prefixes, and remembers no more endpoints than the bucket lets
// through in two seconds; once the storm is over it holds nothing.
TEST(ChallengePacer, MemoryStaysBounded) {
  const int perSecond = 100, maxWaiting = 300;
  challenge_pacer p(perSecond, maxWaiting);
  uint32_t next = 0;
  size_t mostRemembered = 0, mostPrefixes = 0, mostWaiting = 0;
  for (int64_t t = 0; t < 10000; ++t) {
    // 20 hints a millisecond from all over 198.18.0.0/15 and a few /24s of it.
    for (int i = 0; i < 20; ++i, ++next) {
      uint32_t prefix = i % 4 == 0 ? next % 3 : (next * 2654435761u) % 512;
      p.Offer(Storm(prefix, next * 7, static_cast<uint16_t>(next)), t);
    }
    std::vector<endpoint> due;
    if (p.NextDueAt() <= t) p.Tick(t, &due);
    mostRemembered = std::max(mostRemembered, p.Remembered());
    mostPrefixes = std::max(mostPrefixes, p.Prefixes());
    mostWaiting = std::max(mostWaiting, p.Waiting());
  }
  EXPECT_EQ(mostWaiting, static_cast<size_t>(maxWaiting));
  EXPECT_LE(mostPrefixes, static_cast<size_t>(maxWaiting));
  // A second's worth held plus two seconds of refill.
  EXPECT_LE(mostRemembered, static_cast<size_t>(perSecond * (1 + meta::kChallengeGapMs / 1000)));
  RunUntil(p, 10000, 20000);
  std::vector<endpoint> due;
  p.Tick(30000, &due);
  EXPECT_EQ(p.Waiting(), 0u);
  EXPECT_EQ(p.Prefixes(), 0u);
  EXPECT_EQ(p.Remembered(), 0u);
}

}  // namespace
