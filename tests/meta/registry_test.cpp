// The list's rules with the clock in the test's hand: a hint lists nothing,
// a valid answer lists, liveness by challenges, saved servers, every bound
// and the duties' times.
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "list_builder.h"
#include "token_bucket.h"

namespace {

using meta::announcement;
using meta::endpoint;
using meta::entry_state;
using meta::registry;
using meta::registry_limits;

// Addresses are plain numbers here, so kHost + 1 is the neighbouring address.
endpoint Source(uint32_t ip, uint16_t port) {
  endpoint e;
  e.ip = ip;
  e.port = port;
  return e;
}

const uint32_t kHost = 0xC6336401;  // 198.51.100.1

// Two calls with the same arguments give equal announcements, which the tests of refreshing rely
// on.
announcement Game(int players = 0, const char* description = "Friday league") {
  announcement a;
  a.dedicated = 1;
  a.gametime = 5;
  a.players = players;
  a.followers = 1;
  a.version = "1.3.2";
  a.description = description;
  return a;
}

// The counters are an array indexed by the reason's number.
int Drops(const registry& r, meta::drop_reason reason) {
  return static_cast<int>(r.counters.dropped[static_cast<int>(reason)]);
}

int Refused(const registry& r, meta::refusal reason) {
  return static_cast<int>(r.counters.answersRefused[static_cast<int>(reason)]);
}

// Ticks only when the registry says a duty is due, as the program does,
// until `to`; the challenges sent, and each to whom, when.
struct sent_challenge {
  int64_t at;
  endpoint to;
};
std::vector<sent_challenge> TickAtDeadlines(registry& r, int64_t to) {
  std::vector<sent_challenge> sent;
  for (int64_t t = r.NextDueAt(); t <= to; t = r.NextDueAt()) {
    r.Tick(t);
    for (const endpoint& e : r.TakeChallenges()) sent.push_back({t, e});
    EXPECT_GT(r.NextDueAt(), t) << "a tick leaves nothing due at its own time";
  }
  return sent;
}

// A server that announces at `at` and answers its challenge 5 ms later.
void ListByAnswer(registry& r, endpoint game, const announcement& info, int64_t at, time_t wall = 0) {
  r.Announce(game, info, at);
  std::vector<endpoint> challenged = r.TakeChallenges();
  ASSERT_EQ(challenged.size(), 1u);
  ASSERT_EQ(challenged[0], game);
  ASSERT_TRUE(r.Answered(game, info, 5, at + 5, wall));
}

TEST(Registry, AnAnnouncementIsOnlyAHintAndAValidAnswerLists) {
  registry r{registry_limits()};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(), 1000);
  std::vector<endpoint> challenged = r.TakeChallenges();
  ASSERT_EQ(challenged.size(), 1u);
  EXPECT_EQ(challenged[0], game);
  EXPECT_EQ(r.Size(), 0u) << "nothing is kept for an address that did not answer";
  EXPECT_EQ(r.counters.challengesNew, 1u);
  uint64_t before = r.listVersion;

  EXPECT_TRUE(r.Answered(game, Game(1, "answered"), 12, 1012, 1700000000));
  EXPECT_EQ(r.Count(entry_state::listed), 1);
  EXPECT_GT(r.listVersion, before);
  const meta::entry* e = r.Find(game);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rttMs, 12);
  EXPECT_EQ(e->listedSince, 1700000000);
  EXPECT_EQ(e->info, Game(1, "answered")) << "what the answer says, not the announcement";
  std::vector<meta::registry_event> events = r.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, meta::registry_event::listed);
  EXPECT_EQ(events[0].description, "answered");
}

TEST(Registry, OnlyAnswersChangeWhatAListedServerSays) {
  registry r{registry_limits()};
  endpoint game = Source(kHost, 8550);
  ListByAnswer(r, game, Game(0), 0);
  uint64_t list = r.listVersion, all = r.version;
  r.Announce(game, Game(2, "forged"), 500);
  EXPECT_EQ(r.Find(game)->info, Game(0)) << "an announcement is a hint, whoever sent it";
  EXPECT_EQ(r.listVersion, list);
  EXPECT_EQ(r.version, all);
  r.Answered(game, Game(0), 7, 600, 0);
  EXPECT_EQ(r.listVersion, list) << "the same text changes nothing the readers of the list see";
  EXPECT_GT(r.version, all) << "a new round-trip time";
  r.Answered(game, Game(1), 7, 700, 0);
  EXPECT_GT(r.listVersion, list);
  EXPECT_EQ(r.Find(game)->info.players, 1);
}

// A listed server is challenged every pinginterval; while its latest is
// unanswered, every min(pinginterval, 500) ms; it leaves unlistafter after
// its last valid answer.
TEST(Registry, ListedServerIsChallengedAndLeavesWithoutAValidAnswer) {
  struct liveness_case {
    int interval, unlistAfter;
    int64_t silentFrom;        // it answers each challenge until then
    int challengesWhileSilent; // sent from silentFrom until it leaves
  };
  const liveness_case cases[] = {
      {2000, 30000, 10000, 57},  // one every 500 ms for 28 s
      {200, 1000, 3000, 5},      // one every 200 ms for 1 s
      {1000, 1000, 5000, 1},     // unlisted before its retry is due
  };
  for (const liveness_case& c : cases) {
    SCOPED_TRACE(c.interval);
    registry_limits limits;
    limits.pingIntervalMs = c.interval;
    limits.unlistAfterMs = c.unlistAfter;
    registry r{limits};
    endpoint game = Source(kHost, 8550);
    ListByAnswer(r, game, Game(), 0);
    r.TakeEvents();
    int64_t lastAnswer = 5, t = 0;
    int answered = 0;
    // Answering: one challenge every interval, each answered 5 ms later.
    for (t = r.NextDueAt(); t < c.silentFrom; t = r.NextDueAt()) {
      r.Tick(t);
      std::vector<endpoint> due = r.TakeChallenges();
      ASSERT_EQ(due.size(), 1u) << t;
      EXPECT_EQ(t % c.interval, 0) << t;
      r.Answered(game, Game(), 5, t + 5, 0);
      lastAnswer = t + 5;
      ++answered;
    }
    EXPECT_EQ(answered, static_cast<int>((c.silentFrom - 1) / c.interval));
    // Silent: asked again and again, then unlisted at its deadline.
    std::vector<sent_challenge> sent = TickAtDeadlines(r, lastAnswer + c.unlistAfter - 1);
    EXPECT_EQ(static_cast<int>(sent.size()), c.challengesWhileSilent);
    for (size_t i = 1; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].at - sent[i - 1].at, std::min(c.interval, meta::kRetryMs)) << i;
    EXPECT_EQ(r.Count(entry_state::listed), 1);
    EXPECT_EQ(r.NextDueAt(), lastAnswer + c.unlistAfter);
    r.Tick(lastAnswer + c.unlistAfter);
    EXPECT_EQ(r.Size(), 0u);
    std::vector<meta::registry_event> events = r.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, meta::registry_event::unlisted);
    EXPECT_EQ(r.counters.unlistedTotal, 1u);
  }
}

TEST(Registry, AHintFromAListedServerBringsItsChallengeForward) {
  registry_limits limits;
  limits.pingIntervalMs = 10000;
  registry r{limits};
  endpoint game = Source(kHost, 8550);
  ListByAnswer(r, game, Game(), 0);  // challenged at 0, answered at 5
  EXPECT_EQ(r.NextDueAt(), 10000);
  r.Announce(game, Game(1), 500);
  EXPECT_EQ(r.NextDueAt(), 2000) << "two seconds after its last challenge";
  r.Announce(game, Game(1), 1500);
  EXPECT_EQ(r.NextDueAt(), 2000) << "already as soon as it may be";
  std::vector<sent_challenge> sent = TickAtDeadlines(r, 2000);
  ASSERT_EQ(sent.size(), 1u);
  r.Answered(game, Game(1), 5, 2005, 0);
  r.Announce(game, Game(1), 6000);
  EXPECT_EQ(r.NextDueAt(), 6000) << "at once, its last challenge is old enough";
  EXPECT_EQ(r.counters.hintsFromListed, 3u);
}

TEST(Registry, HintsFromNewAddressesKeepNothingAndGoThroughThePacer) {
  registry_limits limits;
  limits.unconfirmedPingsPerSecond = 100;
  limits.entriesPerAddress = 1000;
  registry r{limits};
  for (int p = 0; p < 300; ++p) r.Announce(Source(kHost, static_cast<uint16_t>(10000 + p)), Game(), 0);
  EXPECT_EQ(r.TakeChallenges().size(), 100u) << "one second's worth at once";
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_EQ(r.Pacer().Waiting(), 16u) << "the rest of one /24 waits, 16 at most";
  EXPECT_EQ(Drops(r, meta::drop_reason::prefix_full), 300 - 100 - 16);
  EXPECT_EQ(r.NextDueAt(), 10) << "one challenge's worth of the bucket later";
  EXPECT_EQ(TickAtDeadlines(r, 1000).size(), 16u);
  // Hints again within two seconds of their challenges: dropped.
  for (int p = 0; p < 100; ++p) r.Announce(Source(kHost, static_cast<uint16_t>(10000 + p)), Game(), 1500);
  EXPECT_EQ(Drops(r, meta::drop_reason::recent), 100);
  EXPECT_EQ(r.counters.hintsForNew, 116u);
  EXPECT_EQ(r.counters.challengesNew, 116u);
}

TEST(Registry, AnAnswerTakesItsEndpointsHintOutOfTheQueue) {
  registry_limits limits;
  limits.unconfirmedPingsPerSecond = 1;
  registry r{limits};
  endpoint first = Source(kHost, 8550), second = Source(kHost, 8551);
  r.Announce(first, Game(), 0);
  r.Announce(second, Game(), 0);
  EXPECT_EQ(r.TakeChallenges().size(), 1u);
  EXPECT_EQ(r.Pacer().Waiting(), 1u);
  // The second answers a challenge of before (its token still holds).
  EXPECT_TRUE(r.Answered(second, Game(), 5, 10, 0));
  EXPECT_EQ(r.Pacer().Waiting(), 0u);
}

TEST(Registry, AnswersBeyondTheBoundsAreRefused) {
  struct bound_case {
    const char* name;
    registry_limits limits;
    int addresses;  // distinct IPs
    int portsPerAddress;
    meta::refusal reason;
    size_t kept;
  };
  registry_limits entries, perAddress;
  entries.maxEntries = 40;
  perAddress.entriesPerAddress = 7;
  const bound_case cases[] = {
      {"entries", entries, 10, 10, meta::refusal::entries_cap, 40},
      {"per address", perAddress, 3, 10, meta::refusal::address_cap, 21},
  };
  for (const bound_case& c : cases) {
    registry r{c.limits};
    for (int a = 0; a < c.addresses; ++a)
      for (int p = 0; p < c.portsPerAddress; ++p)
        r.Answered(Source(kHost + static_cast<uint32_t>(a), static_cast<uint16_t>(9000 + p)), Game(), 1, 0, 0);
    EXPECT_EQ(r.Size(), c.kept) << c.name;
    EXPECT_EQ(r.Count(entry_state::listed), static_cast<int>(c.kept)) << c.name;
    EXPECT_EQ(Refused(r, c.reason), c.addresses * c.portsPerAddress - static_cast<int>(c.kept)) << c.name;
  }
}

TEST(Registry, HintsBeyondTheRateOfAListedSourceAreDropped) {
  registry_limits limits;
  limits.announcementsPerSecond = 5;
  registry r{limits};
  endpoint game = Source(kHost, 8550);
  ListByAnswer(r, game, Game(), 0);
  for (int i = 0; i < 8; ++i) r.Announce(game, Game(i % 3), 100);
  EXPECT_EQ(Drops(r, meta::drop_reason::rate), 3);
  // A second later the allowance is back.
  for (int i = 0; i < 5; ++i) r.Announce(game, Game(), 1100);
  EXPECT_EQ(Drops(r, meta::drop_reason::rate), 3);
}

TEST(Registry, RestoredServersAreChallengedNotPacedAndListedWhenTheyAnswer) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  // Saved servers do not wait for this pace: theirs is kRestoredPace times
  // it, 20 a second, room for all twenty within the interval.
  limits.unconfirmedPingsPerSecond = 2;
  registry r{limits};
  std::vector<endpoint> saved;
  for (int p = 0; p < 20; ++p) {
    saved.push_back(Source(kHost, static_cast<uint16_t>(8550 + p)));
    ASSERT_TRUE(r.Restore(saved.back(), Game(1), 0, 1000));
  }
  EXPECT_FALSE(r.Restore(saved[0], Game(1), 0, 1000)) << "twice the same address";
  EXPECT_EQ(r.Count(entry_state::restored), 20);
  EXPECT_EQ(r.Count(entry_state::listed), 0) << "unseen until they answer";
  EXPECT_EQ(TickAtDeadlines(r, 999).size(), 20u) << "each once within the interval";
  for (size_t i = 0; i < 10; ++i) r.Answered(saved[i], Game(2), 3, 1010, 0);
  EXPECT_EQ(r.Count(entry_state::listed), 10);
  EXPECT_EQ(r.Find(saved[0])->info.players, 2);
  // The others never answer: gone after their three challenges.
  std::vector<sent_challenge> sent = TickAtDeadlines(r, 5000);
  size_t toSilent = 0;
  for (const sent_challenge& s : sent) toSilent += r.Find(s.to) == nullptr;
  EXPECT_EQ(toSilent, 20u) << "two more each";
  EXPECT_EQ(r.Size(), 10u);
  EXPECT_EQ(r.counters.restoredForgotten, 10u);
  EXPECT_EQ(r.counters.challengesRestored, 40u) << "three to each silent one, one to each that answered";
}

// A long saved list comes back at its pace: 10,000 servers at ten times
// unconfirmedpingrate (1,000 a second) are each challenged once within
// about ten seconds, never more than the bucket's second's worth plus a
// second's refill in any second, and the first round before any second
// challenge.
TEST(Registry, SavedServersAreChallengedAtTenTimesTheNewServersPace) {
  registry_limits limits;  // unconfirmedpingrate 100, pinginterval 2000
  registry r{limits};
  const int saved = 10000;
  for (int i = 0; i < saved; ++i)
    ASSERT_TRUE(r.Restore(Source(kHost + static_cast<uint32_t>(i / 200), static_cast<uint16_t>(8550 + i % 200)),
                          Game(), 0, limits.pingIntervalMs));
  const int perSecond = meta::kRestoredPace * limits.unconfirmedPingsPerSecond;
  std::vector<sent_challenge> sent = TickAtDeadlines(r, 11000);
  size_t inThreeSeconds = 0;
  for (const sent_challenge& s : sent) inThreeSeconds += s.at < 3000;
  EXPECT_LE(inThreeSeconds, static_cast<size_t>(4 * perSecond)) << "a second's worth, then three seconds' pace";
  EXPECT_GE(inThreeSeconds, static_cast<size_t>(3 * perSecond)) << "and no slower";
  for (size_t i = 0, j = 0; i < sent.size(); ++i) {
    while (sent[j].at <= sent[i].at - 1000) ++j;
    ASSERT_LE(i - j + 1, static_cast<size_t>(2 * perSecond)) << "in the second up to " << sent[i].at;
  }
  std::set<uint64_t> first;
  for (const sent_challenge& s : sent) {
    if (first.size() == static_cast<size_t>(saved)) break;
    EXPECT_TRUE(first.insert(meta::EndpointKey(s.to)).second) << "a second challenge before every first, at " << s.at;
  }
  EXPECT_EQ(first.size(), static_cast<size_t>(saved)) << "each challenged within eleven seconds";
  EXPECT_EQ(r.counters.challengesRestored, sent.size());
}

// The rule every rate limit here follows: `perSecond` tokens a second, never
// more than a second's worth held, whatever the silence before.
TEST(TokenBucket, RefillsByTheMillisecondUpToOneSecondsWorth) {
  struct row {
    const char* what;
    int perSecond;
    int64_t heldTokens;  // filled at 0 ms
    int64_t takeAt;      // then takes as many as it can at this time
    int taken;
  };
  const row rows[] = {
      {"full: a second's worth at once", 5, 5, 0, 5},
      {"empty: nothing at once", 5, 0, 0, 0},
      {"empty: a token after 1000/perSecond ms", 5, 0, 200, 1},
      {"empty: not before", 5, 0, 199, 0},
      {"a fill above a second's worth is cut to it", 5, 10, 0, 5},
      {"a second refills to the cap and no more", 5, 0, 1000, 5},
      {"a long silence refills to the cap and no more", 5, 0, INT64_MAX / 2, 5},
      {"a high rate over a long silence does not overflow", 1000000, 0, INT64_MAX / 2, 1000000},
      {"a clock that goes back refills nothing", 5, 0, -1000, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    meta::token_bucket bucket;
    bucket.Fill(r.heldTokens, 0);
    int taken = 0;
    while (bucket.Take(r.perSecond, r.takeAt)) ++taken;
    EXPECT_EQ(taken, r.taken);
  }
}

TEST(TokenBucket, TakingKeepsThePaceOfTheRate) {
  meta::token_bucket bucket;
  bucket.Fill(0, 0);
  int taken = 0;
  for (int64_t t = 0; t <= 10000; ++t) taken += bucket.Take(30, t);
  // 30 a second over ten seconds, one a 33.3 ms.
  EXPECT_EQ(taken, 300);
}

}  // namespace

namespace {

// The next duty of a server that answers and then stops, and of a saved one
// that never answers, step by step: each challenge, the retries, the
// leaving and the forgetting at the moment each falls due.
TEST(Registry, NextDueAtNamesEachDutyOfListedAndRestoredEntries) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  limits.unlistAfterMs = 2000;
  registry r{limits};
  EXPECT_EQ(r.NextDueAt(), meta::kNever);
  endpoint saved = Source(kHost, 8550), answering = Source(kHost, 8551);
  ASSERT_TRUE(r.Restore(saved, Game(), 0, 0));
  EXPECT_EQ(r.NextDueAt(), 0);
  r.Tick(0);
  EXPECT_EQ(r.TakeChallenges().size(), 1u);
  r.Announce(answering, Game(), 10);
  EXPECT_EQ(r.TakeChallenges().size(), 1u);
  EXPECT_TRUE(r.Answered(answering, Game(), 5, 15, 0));
  struct step {
    int64_t at;
    size_t challenges;
    bool answer;  // the answering server answers 5 ms later
    int64_t next;
    int size;
    int listed;
  };
  const step steps[] = {
      {999, 0, false, 1000, 2, 1},
      {1000, 1, false, 1010, 2, 1},  // the saved one's second
      {1010, 1, true, 2000, 2, 1},
      {2000, 1, false, 2010, 2, 1},  // the saved one's third
      {2010, 1, false, 2510, 2, 1},  // from here on the other is silent
      {2510, 1, false, 3000, 2, 1},
      {3000, 0, false, 3010, 1, 1},  // the saved one forgotten
      {3010, 1, false, 3015, 1, 1},
      {3015, 0, false, meta::kNever, 0, 0},  // two seconds after its last answer
  };
  for (const step& s : steps) {
    r.Tick(s.at);
    EXPECT_EQ(r.TakeChallenges().size(), s.challenges) << s.at;
    if (s.answer) {
      EXPECT_TRUE(r.Answered(answering, Game(), 5, s.at + 5, 0)) << s.at;
    }
    EXPECT_EQ(r.NextDueAt(), s.next) << s.at;
    EXPECT_EQ(static_cast<int>(r.Size()), s.size) << s.at;
    EXPECT_EQ(r.Count(entry_state::listed), s.listed) << s.at;
  }
}

}  // namespace

namespace {

registry_limits Unverified() {
  registry_limits limits;
  limits.unverified = true;
  limits.pingIntervalMs = 1000;
  limits.unlistAfterMs = 3000;
  return limits;
}

// Runs the registry to `to` at its deadlines; each probe is answered by a
// PONG 2 ms later while `answers` says so, else left to miss (after
// kProbeWaitMs, as the program reports it). The probes, with their times.
std::vector<sent_challenge> RunProbes(registry& r, int64_t to, const std::function<bool(int64_t)>& answers) {
  std::vector<sent_challenge> probes;
  std::vector<std::pair<int64_t, endpoint>> ends;  // when each open probe ends
  for (;;) {
    int64_t next = r.NextDueAt();
    for (const auto& e : ends) next = std::min(next, e.first);
    if (next > to) break;
    for (size_t i = 0; i < ends.size();) {
      if (ends[i].first != next) {
        ++i;
        continue;
      }
      endpoint who = ends[i].second;
      ends.erase(ends.begin() + static_cast<long>(i));
      bool answered = answers(next);
      if (answered)
        r.ProbeAnswered(who, next, 0);
      else
        r.ProbeMissed(who, next);
    }
    r.Tick(next);
    r.TakeChallenges();
    for (const endpoint& e : r.TakeProbes()) {
      probes.push_back({next, e});
      ends.push_back({next + (answers(next) ? 2 : meta::kProbeWaitMs), e});
    }
  }
  return probes;
}

TEST(Registry, WithoutUnverifiedAServerThatAnswersPingOnlyIsNeverProbed) {
  registry r{registry_limits()};
  endpoint older = Source(kHost, 8550);
  r.Announce(older, Game(), 0);
  EXPECT_EQ(r.TakeChallenges().size(), 1u);
  EXPECT_TRUE(RunProbes(r, 10000, [](int64_t) { return true; }).empty());
  EXPECT_EQ(r.Size(), 0u);
}

TEST(Registry, AServerThatAnswersPingOnlyIsListedUnverifiedAfterThreePongsInARow) {
  registry r{Unverified()};
  endpoint older = Source(kHost, 8550);
  r.Announce(older, Game(1, "older"), 0);
  EXPECT_EQ(r.TakeChallenges().size(), 1u) << "challenged all the same";
  ASSERT_NE(r.Find(older), nullptr);
  EXPECT_EQ(r.Find(older)->state, entry_state::probing);
  r.TakeEvents();
  // Probes at 500, 1000 and 1500 (min(pinginterval, 500) apart), listed at the third PONG.
  std::vector<sent_challenge> probes = RunProbes(r, 1502, [](int64_t) { return true; });
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].at, 500);
  EXPECT_EQ(probes[2].at, 1500);
  EXPECT_EQ(r.Find(older)->state, entry_state::unverified);
  EXPECT_EQ(r.Find(older)->rttMs, 2);
  std::vector<meta::registry_event> events = r.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, meta::registry_event::listed);
  EXPECT_TRUE(events[0].unverified);
  meta::list_snapshot shown = meta::SnapshotOf(r, 0);
  ASSERT_EQ(shown.servers.size(), 1u);
  EXPECT_TRUE(shown.servers[0].unverified);
  // What it says comes from its announcements, at its source's rate.
  uint64_t before = r.listVersion;
  r.Announce(older, Game(2, "older"), 1600);
  EXPECT_EQ(r.Find(older)->info.players, 2);
  EXPECT_GT(r.listVersion, before);
  // Then one probe a pinginterval; silent, it is asked again after each
  // miss and leaves unlistafter after its last PONG.
  probes = RunProbes(r, 6501, [](int64_t t) { return t < 3600; });
  std::vector<int64_t> times;
  for (const sent_challenge& p : probes) times.push_back(p.at);
  EXPECT_EQ(times, (std::vector<int64_t>{2500, 3500, 4500, 5500, 6500}));
  EXPECT_EQ(r.Count(entry_state::unverified), 1);
  r.Tick(6502);
  EXPECT_EQ(r.Size(), 0u) << "unlisted 3 s after its PONG at 3502";
  events = r.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, meta::registry_event::unlisted);
  EXPECT_TRUE(events[0].unverified);
}

TEST(Registry, AProbingEntryThatMissesAProbeIsForgotten) {
  registry r{Unverified()};
  endpoint forged = Source(kHost, 8550);
  r.Announce(forged, Game(), 0);
  RunProbes(r, 5000, [](int64_t t) { return t < 900; });  // a PONG to the first, then none
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_EQ(r.counters.listedTotal, 0u);
  EXPECT_EQ(r.counters.probesMissed, 1u);
  EXPECT_EQ(r.ProbesOpen(), 0);
}

TEST(Registry, AnUnverifiedServerThatAnswersAChallengeIsVerified) {
  registry r{Unverified()};
  endpoint older = Source(kHost, 8550);
  r.Announce(older, Game(0, "announced"), 0);
  RunProbes(r, 1502, [](int64_t) { return true; });
  ASSERT_EQ(r.Find(older)->state, entry_state::unverified);
  uint64_t before = r.listVersion;
  r.TakeEvents();
  EXPECT_TRUE(r.Answered(older, Game(1, "answered"), 4, 1600, 0));
  EXPECT_EQ(r.Find(older)->state, entry_state::listed);
  EXPECT_EQ(r.Find(older)->info.description, "answered");
  EXPECT_GT(r.listVersion, before);
  EXPECT_TRUE(r.TakeEvents().empty()) << "listed all along";
  EXPECT_TRUE(RunProbes(r, 3000, [](int64_t) { return true; }).empty()) << "no more probes, challenges instead";
}

TEST(Registry, AtMostSixtyFourProbesAreOpenAtOnce) {
  registry_limits limits = Unverified();
  limits.entriesPerAddress = 1000;
  registry r{limits};
  for (int p = 0; p < 100; ++p) r.Announce(Source(kHost, static_cast<uint16_t>(9000 + p)), Game(), 0);
  EXPECT_EQ(r.Count(entry_state::probing), 100);
  r.Tick(500);
  std::vector<endpoint> first = r.TakeProbes();
  EXPECT_EQ(first.size(), static_cast<size_t>(meta::kMaxProbes));
  EXPECT_EQ(r.ProbesOpen(), meta::kMaxProbes);
  // Each end starts one that waited.
  r.ProbeAnswered(first[0], 502, 0);
  EXPECT_EQ(r.TakeProbes().size(), 1u);
  r.ProbeMissed(first[1], 1500);
  EXPECT_EQ(r.TakeProbes().size(), 1u);
  EXPECT_EQ(r.ProbesOpen(), meta::kMaxProbes);
  EXPECT_EQ(r.Count(entry_state::probing), 99) << "the one that missed is forgotten";
}

TEST(Registry, ProbingEntriesAreBoundedLikeHintsWaiting) {
  registry_limits limits = Unverified();
  limits.maxUnconfirmed = 10;
  limits.entriesPerAddress = 1000;
  registry r{limits};
  for (int p = 0; p < 30; ++p) r.Announce(Source(kHost, static_cast<uint16_t>(9000 + p)), Game(), 0);
  EXPECT_EQ(r.Count(entry_state::probing), 10);
  EXPECT_EQ(r.counters.probingRefused, 20u);
}

}  // namespace
