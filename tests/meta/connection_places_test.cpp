// Who holds the web side's places, with the clock in the test's hand: the
// caps per address, per /24 and in all, the reserve for the operator, the
// share of long-lived connections, which connection gives way to a newcomer,
// and the count of a connection behind the trusted proxy.
#include "connection_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using meta::connection_places;
using meta::peer_kind;
using meta::place_id;
using meta::place_limits;
using meta::place_refusal;
using meta::place_state;

// 198.18.P.H: prefix p, host h.
uint32_t Host(uint32_t prefix, uint32_t host) { return 0xC6120000u + (prefix << 8) + host; }
const uint32_t kLoopback = 0x7F000001u;
const uint32_t kProxy = 0xC0000201u;  // 192.0.2.1
const int64_t kLater = connection_places::kEvictableMs;

place_id Admitted(connection_places& places, uint32_t ip, int64_t now, peer_kind kind = peer_kind::other) {
  connection_places::admission a = places.Join(ip, kind, now);
  EXPECT_EQ(a.refused, place_refusal::none);
  EXPECT_EQ(a.evicted, 0u);
  return a.id;
}

TEST(ConnectionPlaces, CapsPerAddressPerPrefixAndInAll) {
  connection_places places(place_limits{200, 4, 6});
  EXPECT_EQ(places.Reserve(), 16);
  EXPECT_EQ(places.LongLivedCap(), 200 - 16 - 25);
  for (int i = 0; i < 4; ++i) Admitted(places, Host(1, 1), 0);
  EXPECT_EQ(places.Join(Host(1, 1), peer_kind::other, 0).refused, place_refusal::address);
  Admitted(places, Host(1, 2), 0);
  Admitted(places, Host(1, 2), 0);
  // The /24 is full, for its other addresses too; the next /24 is not.
  EXPECT_EQ(places.Join(Host(1, 3), peer_kind::other, 0).refused, place_refusal::prefix);
  Admitted(places, Host(2, 3), 0);
  // Loopback is one host, not a network: held to the per-address cap only.
  connection_places local(place_limits{200, 4, 2});
  for (int i = 0; i < 4; ++i) Admitted(local, kLoopback + static_cast<uint32_t>(i % 2), 0, peer_kind::operator_host);
  EXPECT_EQ(local.OfPrefix(kLoopback), 0);
  Admitted(local, kLoopback, 0, peer_kind::operator_host);
  Admitted(local, kLoopback, 0, peer_kind::operator_host);
  EXPECT_EQ(local.Join(kLoopback, peer_kind::operator_host, 0).refused, place_refusal::address);
}

TEST(ConnectionPlaces, TheOperatorHasPlacesOthersCannotTake) {
  connection_places places(place_limits{40, 1, 1});
  ASSERT_EQ(places.Reserve(), 5);
  std::vector<place_id> held;
  for (uint32_t p = 0; p < 35; ++p) held.push_back(Admitted(places, Host(p, 1), 0));
  for (place_id id : held) places.Enter(id, place_state::answering, 0);  // none may give way
  EXPECT_EQ(places.Join(Host(100, 1), peer_kind::other, kLater).refused, place_refusal::total);
  for (int i = 0; i < 5; ++i) Admitted(places, kLoopback + static_cast<uint32_t>(i), kLater, peer_kind::operator_host);
  EXPECT_EQ(places.Join(kLoopback + 9, peer_kind::operator_host, kLater).refused, place_refusal::total);
  EXPECT_EQ(places.Open(), 40);
}

// When all places are taken: the longest idle gives way, then the oldest
// unfinished request, each only once it has waited kEvictableMs, and only
// from an address that holds two more than the newcomer's.
TEST(ConnectionPlaces, TheLongestWaitingGivesWay) {
  connection_places places(place_limits{16, 16, 16});
  ASSERT_EQ(places.Reserve(), 2);
  std::vector<place_id> id;
  for (uint32_t i = 0; i < 14; ++i) id.push_back(Admitted(places, Host(i < 12 ? 0 : 1, 1), static_cast<int64_t>(i)));
  for (int i = 0; i < 10; ++i) places.Enter(id[i], place_state::answering, 20);
  places.Enter(id[3], place_state::idle, 30);
  places.Enter(id[1], place_state::idle, 31);
  places.Enter(id[12], place_state::answering, 32);
  // 10, 11, 13 unfinished since 10, 11, 13; 3 and 1 idle since 30, 31.
  struct step {
    int64_t now;
    place_refusal refused;
    place_id evicted;
    place_state state;
  };
  const step steps[] = {
      {29, place_refusal::total, 0, place_state::idle},  // nobody has waited long enough
      {kLater + 10, place_refusal::none, id[10], place_state::unfinished},
      {kLater + 30, place_refusal::none, id[3], place_state::idle},
      {kLater + 31, place_refusal::none, id[1], place_state::idle},
      {kLater + 31, place_refusal::none, id[11], place_state::unfinished},
      {kLater + 31, place_refusal::none, id[13], place_state::unfinished},
      {kLater + 31, place_refusal::total, 0, place_state::idle},  // the newcomers are all too young
  };
  std::vector<place_id> newcomers;
  for (const step& s : steps) {
    SCOPED_TRACE(s.now);
    connection_places::admission a =
        places.Join(Host(200 + static_cast<uint32_t>(newcomers.size()), 1), peer_kind::other, s.now);
    EXPECT_EQ(a.refused, s.refused);
    EXPECT_EQ(a.evicted, s.evicted);
    if (s.evicted != 0) {
      EXPECT_EQ(a.evictedState, s.state);
    }
    EXPECT_LE(places.Open(), 14);
    if (a.id != 0) newcomers.push_back(a.id);
  }
  ASSERT_EQ(newcomers.size(), 5u);
  EXPECT_EQ(places.OfAddress(Host(0, 1)), 8);
  // The newcomers have waited as long now, but an address that holds one
  // connection gives way to nobody.
  const int64_t late = 2 * kLater + 10;
  EXPECT_EQ(places.Join(Host(1, 1), peer_kind::other, late).refused, place_refusal::total);
  EXPECT_EQ(places.Join(Host(210, 1), peer_kind::other, late).refused, place_refusal::total);
  // What gave way is gone: its own leaving later changes nothing.
  places.Leave(id[10]);
  EXPECT_EQ(places.Open(), 14);
  // An idle connection that began a request waits anew.
  connection_places fresh(place_limits{16, 16, 16});
  place_id one = Admitted(fresh, Host(1, 1), 0);
  fresh.Enter(one, place_state::idle, 0);
  fresh.Enter(one, place_state::unfinished, kLater);
  place_state state;
  EXPECT_EQ(fresh.GiveWay(2 * kLater - 1, &state), 0u);
  EXPECT_EQ(fresh.GiveWay(2 * kLater, &state), one);
  EXPECT_EQ(state, place_state::unfinished);
  EXPECT_EQ(fresh.Open(), 0);
}

// The last free places are for addresses that hold fewer than two: a flood
// from a few addresses, opened again as fast as it is refused, leaves room
// for the next reader.
TEST(ConnectionPlaces, TheLastFreePlacesAreForAddressesThatHoldFew) {
  connection_places places(place_limits{40, 16, 64});
  ASSERT_EQ(places.Reserve(), 5);
  struct step {
    uint32_t address;
    int times;
    place_refusal refused;
  };
  const step steps[] = {
      {Host(1, 1), 16, place_refusal::none},  {Host(1, 2), 14, place_refusal::none},
      {Host(1, 2), 1, place_refusal::total},  // 30 taken: 5 left, for light addresses
      {Host(2, 1), 2, place_refusal::none},   {Host(2, 1), 1, place_refusal::total},
      {Host(3, 1), 1, place_refusal::none},   {Host(4, 1), 2, place_refusal::none},
      {Host(5, 1), 1, place_refusal::total},  // 35: the reserve is the operator's
  };
  for (const step& s : steps) {
    for (int i = 0; i < s.times; ++i) EXPECT_EQ(places.Join(s.address, peer_kind::other, 0).refused, s.refused);
  }
  EXPECT_EQ(places.Open(), 35);
}

TEST(ConnectionPlaces, LongLivedConnectionsLeavePlacesForPlainRequests) {
  connection_places places(place_limits{64, 64, 64});
  ASSERT_EQ(places.LongLivedCap(), 64 - 8 - 16);
  std::vector<place_id> streams;
  for (int i = 0; i < 41; ++i) {
    place_id id = Admitted(places, Host(1, 1), 0);
    bool became = places.BecomeLongLived(id);
    EXPECT_EQ(became, i < 40) << i;
    if (became) streams.push_back(id);
  }
  EXPECT_EQ(places.LongLived(), 40);
  // Streams never give way, and the plain places are still there.
  place_state state;
  EXPECT_EQ(places.GiveWay(10 * kLater, &state), 1u + 40);  // only the refused one, unfinished
  for (uint32_t i = 0; i < 16; ++i) Admitted(places, Host(2, 1 + i), 10 * kLater);
  places.Leave(streams[0]);
  EXPECT_EQ(places.LongLived(), 39);
  EXPECT_TRUE(places.BecomeLongLived(Admitted(places, Host(3, 1), 10 * kLater, peer_kind::operator_host)));
}

// Behind the trusted proxy a connection counts as the client its request
// names, with that client's limits; the proxy itself, when none is named.
TEST(ConnectionPlaces, AConnectionOfTheProxyCountsAsItsClient) {
  connection_places places(place_limits{200, 2, 3});
  std::vector<place_id> proxied;
  for (int i = 0; i < 8; ++i) proxied.push_back(Admitted(places, kProxy, 0, peer_kind::trusted_proxy));
  EXPECT_EQ(places.OfAddress(kProxy), 0);  // the proxy's own count is not capped
  struct step {
    int connection;
    uint32_t client;
    bool counted;
  };
  const step steps[] = {
      {0, Host(1, 1), true},  {0, Host(1, 1), true},  // the same client again takes no second place
      {1, Host(1, 1), true},  {2, Host(1, 1), false},  // its address is full
      {2, Host(1, 2), true},  {3, Host(1, 3), false},  // its /24 is full
      {1, Host(2, 1), true},  {3, Host(1, 3), true},   // 1 moved on, leaving room in the /24
      {4, kProxy, true},      {5, kProxy, true},       // named none: the proxy's own address
      {6, kProxy, false},                              // with the normal limits
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.connection);
    EXPECT_EQ(places.CountAs(proxied[s.connection], s.client), s.counted);
  }
  EXPECT_EQ(places.OfAddress(Host(1, 1)), 1);
  EXPECT_EQ(places.OfPrefix(Host(1, 1)), 3);
  EXPECT_EQ(places.OfAddress(kProxy), 2);
  for (place_id id : proxied) places.Leave(id);
  EXPECT_EQ(places.Open(), 0);
  EXPECT_EQ(places.OfPrefix(Host(1, 1)), 0);
  EXPECT_EQ(places.OfAddress(kProxy), 0);
}

}  // namespace
