// The list's rules with the clock in the test's hand: confirmation by PING,
// the quiet time, the miss limit, and every bound.
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "token_bucket.h"

namespace {

using meta::announcement;
using meta::endpoint;
using meta::entry_state;
using meta::registry;
using meta::registry_limits;

endpoint Source(uint32_t ip, uint16_t port) {
  endpoint e;
  e.ip = ip;
  e.port = port;
  return e;
}

const uint32_t kHost = 0xC6336401;  // 198.51.100.1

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

int Drops(const registry& r, meta::drop_reason reason) {
  return static_cast<int>(r.counters.dropped[static_cast<int>(reason)]);
}

// Runs ticks of 25 ms from `from` to `to`, counting the PINGs to `to_whom`.
int TickAndCountPings(registry& r, int64_t from, int64_t to, endpoint toWhom) {
  int pings = 0;
  for (int64_t t = from; t <= to; t += 25) {
    r.Tick(t);
    for (const endpoint& e : r.TakePings()) pings += e == toWhom;
  }
  return pings;
}

// Ticks only when the registry says a duty is due, as the program does,
// until `to`; the PINGs sent.
size_t TickAtDeadlines(registry& r, int64_t to) {
  size_t pings = 0;
  for (int64_t t = r.NextDueAt(); t <= to; t = r.NextDueAt()) {
    r.Tick(t);
    pings += r.TakePings().size();
    EXPECT_GT(r.NextDueAt(), t) << "a tick leaves nothing due at its own time";
  }
  return pings;
}

TEST(Registry, NewAnnouncementIsPingedAndListedOnlyOnPong) {
  registry r{registry_limits()};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(), 1000);
  std::vector<endpoint> pings = r.TakePings();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0], game);
  EXPECT_EQ(r.Count(entry_state::pending), 1);
  EXPECT_EQ(r.Count(entry_state::listed), 0);
  uint64_t before = r.listVersion;

  EXPECT_TRUE(r.Pong(game, 1012, 1700000000));
  EXPECT_EQ(r.Count(entry_state::listed), 1);
  EXPECT_GT(r.listVersion, before);
  EXPECT_EQ(r.Find(game)->rttMs, 12);
  EXPECT_EQ(r.Find(game)->listedSince, 1700000000);
  std::vector<meta::registry_event> events = r.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, meta::registry_event::listed);
}

TEST(Registry, PongFromAnotherAddressOrUnaskedConfirmsNothing) {
  registry r{registry_limits()};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(), 0);
  r.TakePings();
  EXPECT_FALSE(r.Pong(Source(kHost, 8551), 5, 0));
  EXPECT_FALSE(r.Pong(Source(kHost + 1, 8550), 5, 0));
  EXPECT_EQ(r.Count(entry_state::listed), 0);
  EXPECT_EQ(r.counters.pongsUnexpected, 2u);
  EXPECT_TRUE(r.Pong(game, 5, 0));
  // A second PONG to the same PING is not an answer to anything.
  EXPECT_FALSE(r.Pong(game, 6, 0));
}

TEST(Registry, SilentAddressGetsThreePingsThenNothingForTenMinutes) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  registry r{limits};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(), 0);
  int pings = static_cast<int>(r.TakePings().size());
  // It keeps announcing, within its rate: still three PINGs in all.
  for (int64_t t = 0; t < 60000; t += 1000) {
    r.Announce(game, Game(), t);
    pings += TickAndCountPings(r, t, t + 975, game);
  }
  EXPECT_EQ(pings, meta::kConfirmPings);
  EXPECT_EQ(r.Count(entry_state::quiet), 1);
  EXPECT_EQ(r.Count(entry_state::listed), 0);
  EXPECT_GT(Drops(r, meta::drop_reason::quiet), 50);
  EXPECT_EQ(r.counters.unanswered, 1u);

  // After the quiet time the address is forgotten and may try again.
  r.Tick(meta::kQuietMs + 3000);
  EXPECT_EQ(r.Size(), 0u);
  r.Announce(game, Game(), meta::kQuietMs + 4000);
  EXPECT_EQ(r.TakePings().size(), 1u);
}

TEST(Registry, ListedServerLeavesAfterThreeMissedPongsInARow) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  registry r{limits};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(), 0);
  r.TakePings();
  r.Pong(game, 10, 0);
  r.TakeEvents();
  // Two missed, then an answer: the count starts again.
  int64_t t = 10;
  for (int round = 0; round < 3; ++round) {
    t += 1000;
    r.Tick(t);
    ASSERT_EQ(r.TakePings().size(), 1u);
  }
  r.Pong(game, t + 5, 0);
  EXPECT_EQ(r.Find(game)->missed, 0);
  // Now silence: the server goes at the PING after the third miss.
  for (int round = 0; round < 3; ++round) {
    t += 1000;
    r.Tick(t);
    EXPECT_EQ(r.Count(entry_state::listed), 1) << round;
  }
  t += 1000;
  r.Tick(t);
  EXPECT_EQ(r.Size(), 0u);
  std::vector<meta::registry_event> events = r.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, meta::registry_event::unlisted);
  EXPECT_EQ(r.counters.unlistedTotal, 1u);
}

TEST(Registry, AnnouncementsRefreshWhatTheEntrySays) {
  registry r{registry_limits()};
  endpoint game = Source(kHost, 8550);
  r.Announce(game, Game(0), 0);
  r.TakePings();
  r.Pong(game, 1, 0);
  uint64_t before = r.listVersion;
  r.Announce(game, Game(0), 500);
  EXPECT_EQ(r.listVersion, before) << "the same text changes nothing";
  r.Announce(game, Game(1), 700);
  EXPECT_GT(r.listVersion, before);
  EXPECT_EQ(r.Find(game)->info.players, 1);
}

TEST(Registry, AnnouncementsBeyondTheRateOfOneSourceAreDropped) {
  registry_limits limits;
  limits.announcementsPerSecond = 5;
  registry r{limits};
  endpoint game = Source(kHost, 8550);
  for (int i = 0; i < 8; ++i) r.Announce(game, Game(i % 3), 100);
  EXPECT_EQ(Drops(r, meta::drop_reason::rate), 3);
  // A second later the allowance is back.
  for (int i = 0; i < 5; ++i) r.Announce(game, Game(), 1100);
  EXPECT_EQ(Drops(r, meta::drop_reason::rate), 3);
}

TEST(Registry, BoundsHoldUnderABurstOfNewAddresses) {
  struct bound_case {
    const char* name;
    registry_limits limits;
    int addresses;          // distinct IPs
    int portsPerAddress;
    meta::drop_reason reason;
    size_t kept;
  };
  registry_limits entries, perAddress, unconfirmed;
  entries.maxEntries = 40;
  perAddress.entriesPerAddress = 7;
  unconfirmed.maxUnconfirmed = 25;
  const bound_case cases[] = {
      {"entries", entries, 10, 10, meta::drop_reason::entries_cap, 40},
      {"per address", perAddress, 3, 10, meta::drop_reason::address_cap, 21},
      {"unconfirmed", unconfirmed, 10, 10, meta::drop_reason::unconfirmed_cap, 25},
  };
  for (const bound_case& c : cases) {
    registry r{c.limits};
    for (int a = 0; a < c.addresses; ++a)
      for (int p = 0; p < c.portsPerAddress; ++p)
        r.Announce(Source(kHost + static_cast<uint32_t>(a), static_cast<uint16_t>(9000 + p)), Game(), 0);
    EXPECT_EQ(r.Size(), c.kept) << c.name;
    EXPECT_EQ(Drops(r, c.reason), c.addresses * c.portsPerAddress - static_cast<int>(c.kept)) << c.name;
  }
}

TEST(Registry, PingsToUnconfirmedAddressesKeepTheirPace) {
  registry_limits limits;
  limits.unconfirmedPingsPerSecond = 100;
  limits.maxUnconfirmed = 1000;
  limits.entriesPerAddress = 1000;
  registry r{limits};
  for (int p = 0; p < 300; ++p) r.Announce(Source(kHost, static_cast<uint16_t>(10000 + p)), Game(), 0);
  EXPECT_EQ(r.TakePings().size(), 100u) << "one second's worth at once";
  size_t later = 0;
  for (int64_t t = 25; t <= 1000; t += 25) {
    r.Tick(t);
    later += r.TakePings().size();
  }
  EXPECT_GE(later, 95u);
  EXPECT_LE(later, 100u);
}

TEST(Registry, RestoredServersArePingedAtOnceAndListedWhenTheyAnswer) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  limits.unconfirmedPingsPerSecond = 1;  // saved servers do not wait for this pace
  registry r{limits};
  std::vector<endpoint> saved;
  for (int p = 0; p < 20; ++p) {
    saved.push_back(Source(kHost, static_cast<uint16_t>(8550 + p)));
    ASSERT_TRUE(r.Restore(saved.back(), Game(1), 0, 1000));
  }
  EXPECT_FALSE(r.Restore(saved[0], Game(1), 0, 1000)) << "twice the same address";
  size_t pinged = 0;
  for (int64_t t = 0; t < 1000; t += 25) {
    r.Tick(t);
    pinged += r.TakePings().size();
  }
  EXPECT_EQ(pinged, 20u);
  for (size_t i = 0; i < 10; ++i) r.Pong(saved[i], 1010, 0);
  EXPECT_EQ(r.Count(entry_state::listed), 10);
  EXPECT_EQ(r.Find(saved[0])->info.players, 1);
  // The others never answer: gone after their three PINGs, not kept quiet.
  for (int64_t t = 1025; t <= 5000; t += 25) r.Tick(t);
  EXPECT_EQ(r.Size(), 10u);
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

// The next duty of a silent new address, of a server that answers and then
// stops, and of a quiet entry, step by step: each PING, the turn to quiet,
// the miss limit and the end of the quiet time at the moment it falls due.
TEST(Registry, NextDueAtNamesEachDutyThroughPendingListedAndQuiet) {
  registry_limits limits;
  limits.pingIntervalMs = 1000;
  registry r{limits};
  EXPECT_EQ(r.NextDueAt(), meta::kNever);
  endpoint silent = Source(kHost, 8550), answering = Source(kHost, 8551);
  r.Announce(silent, Game(), 0);
  EXPECT_EQ(r.NextDueAt(), 1000) << "its second PING";
  r.Announce(answering, Game(), 10);
  EXPECT_TRUE(r.Pong(answering, 15, 0));
  EXPECT_EQ(r.TakePings().size(), 2u);
  struct step {
    int64_t at;
    size_t pings;
    bool pong;  // the answering server answers right after
    int64_t next;
    entry_state silentState;
    int listed;
  };
  const int64_t forgotten = 3000 + meta::kQuietMs;
  const step steps[] = {
      {999, 0, false, 1000, entry_state::pending, 1},
      {1000, 1, false, 1015, entry_state::pending, 1},
      {1015, 1, true, 2000, entry_state::pending, 1},
      {2000, 1, false, 2015, entry_state::pending, 1},
      {2015, 1, true, 3000, entry_state::pending, 1},
      {3000, 0, false, 3015, entry_state::quiet, 1},   // three PINGs unanswered
      {3015, 1, false, 4015, entry_state::quiet, 1},   // from here on it is silent
      {4015, 1, false, 5015, entry_state::quiet, 1},
      {5015, 1, false, 6015, entry_state::quiet, 1},
      {6015, 0, false, forgotten, entry_state::quiet, 0},  // the third miss in a row
      {forgotten - 1, 0, false, forgotten, entry_state::quiet, 0},
  };
  for (const step& s : steps) {
    r.Tick(s.at);
    EXPECT_EQ(r.TakePings().size(), s.pings) << s.at;
    if (s.pong) {
      EXPECT_TRUE(r.Pong(answering, s.at + 5, 0)) << s.at;
    }
    EXPECT_EQ(r.NextDueAt(), s.next) << s.at;
    ASSERT_NE(r.Find(silent), nullptr) << s.at;
    EXPECT_EQ(r.Find(silent)->state, s.silentState) << s.at;
    EXPECT_EQ(r.Count(entry_state::listed), s.listed) << s.at;
  }
  r.Tick(forgotten);
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_EQ(r.NextDueAt(), meta::kNever);
}

// Woken only at its own deadlines, the registry keeps the paces the 25 ms
// ticks above keep: an address that waits for the pending-PING allowance
// comes back when it refills, saved servers do not wait for it, and a new
// announcement is PINGed at once while the allowance lasts.
TEST(Registry, TickedOnlyAtItsDeadlinesItKeepsEveryPace) {
  registry_limits limits;
  limits.unconfirmedPingsPerSecond = 100;
  limits.entriesPerAddress = 1000;
  registry burst{limits};
  for (int p = 0; p < 300; ++p) burst.Announce(Source(kHost, static_cast<uint16_t>(10000 + p)), Game(), 0);
  EXPECT_EQ(burst.TakePings().size(), 100u) << "one second's worth at once";
  EXPECT_EQ(burst.NextDueAt(), 10) << "one PING's worth of the allowance later";
  size_t later = TickAtDeadlines(burst, 1000);
  EXPECT_GE(later, 95u);
  EXPECT_LE(later, 100u);

  limits.unconfirmedPingsPerSecond = 1;
  limits.pingIntervalMs = 1000;
  registry restored{limits};
  for (int p = 0; p < 20; ++p) ASSERT_TRUE(restored.Restore(Source(kHost, static_cast<uint16_t>(8550 + p)), Game(1), 0, 1000));
  EXPECT_EQ(TickAtDeadlines(restored, 999), 20u);
  TickAtDeadlines(restored, 5000);
  EXPECT_EQ(restored.Size(), 0u) << "gone after their three PINGs";

  registry fresh{limits};
  fresh.Announce(Source(kHost, 8550), Game(), 0);
  fresh.Announce(Source(kHost, 8551), Game(), 0);
  EXPECT_EQ(fresh.TakePings().size(), 1u);
  EXPECT_EQ(fresh.NextDueAt(), 1000) << "the second waits for the allowance";
  EXPECT_EQ(TickAtDeadlines(fresh, 1000), 1u) << "one a second, however many are due";
}

}  // namespace
