// The two player slots and the ten follower slots: the records, and how the
// server finds a free slot or the slot a sender holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "follower.h"
#include "server.h"
#include "splayer.h"
#include "ticks.h"
#include "udpclient.h"

namespace {

// Sets only the two fields that the slot lookups below are tested on; the rest of the record keeps
// its initial values.
void Take(splayer& player, IPaddress address) {
  player.free = false;
  player.address = address;
}

void Take(follower& watcher, IPaddress address) {
  watcher.free = false;
  watcher.address = address;
}

const Uint32 kHost = 0x7F000001;  // 127.0.0.1

}  // namespace

TEST(PlayerRecord, StartsEmptyWithItsInitialValues) {
  splayer player;
  EXPECT_TRUE(player.free);
  for (tetrablock* piece : player.blocks) EXPECT_EQ(nullptr, piece);
  EXPECT_EQ(0, player.controlling);
  EXPECT_EQ(0, player.movedelay);
  EXPECT_EQ(-1, player.shootwait);
  EXPECT_EQ(0, player.score);
  EXPECT_EQ(0, player.lines);
  EXPECT_EQ(9999u, player.ping);  // until the first measurement
  EXPECT_EQ(0, player.newgame);
  EXPECT_EQ(0, player.GetSelection());
  EXPECT_STREQ("", player.GetNick());
}

TEST(FollowerRecord, StartsEmpty) {
  follower watcher;
  EXPECT_TRUE(watcher.free);
  EXPECT_STREQ("", watcher.GetNick());
}

// The limit is inclusive: 20 characters are stored, 21 are refused. SetNick reports a refusal by
// returning false, and the refused name is not cut to fit.
TEST(PlayerRecord, NicknamesOfMoreThanTwentyCharactersAreRefused) {
  const std::string twenty(20, 'a');
  const std::string twentyOne(21, 'b');
  splayer player;
  follower watcher;
  EXPECT_TRUE(player.SetNick(twenty.c_str()));
  EXPECT_TRUE(watcher.SetNick(twenty.c_str()));
  EXPECT_EQ(twenty, player.GetNick());
  EXPECT_EQ(twenty, watcher.GetNick());
  EXPECT_FALSE(player.SetNick(twentyOne.c_str()));
  EXPECT_FALSE(watcher.SetNick(twentyOne.c_str()));
  EXPECT_EQ(twenty, player.GetNick());  // the previous nickname remains
  EXPECT_EQ(twenty, watcher.GetNick());
  // A shorter name has to replace all twenty earlier characters, and an empty one is accepted, so
  // a nickname can be cleared.
  EXPECT_TRUE(player.SetNick("bob"));
  EXPECT_TRUE(watcher.SetNick(""));
  EXPECT_STREQ("bob", player.GetNick());
  EXPECT_STREQ("", watcher.GetNick());
}

// The value is narrowed to a signed byte, then moved by 5 until it lies in 0 to 4: 12 goes to 7
// and then 2, -6 to -1 and then 4. The narrowing shows in the result: 260 would give 0 without it,
// but 260 - 256 = 4 is stored.
TEST(PlayerRecord, SelectionIsBroughtIntoZeroToFourBySteps) {
  struct example {
    int given;
    int stored;
  };
  const example examples[] = {
      {0, 0}, {4, 4}, {5, 0}, {-1, 4}, {7, 2}, {12, 2}, {-5, 0}, {-6, 4},
      {127, 2},   // 127 - 25 * 5
      {128, 2},   // stored as a signed byte first: -128 + 26 * 5
      {260, 4},   // its low byte is 4
  };
  for (const example& e : examples) {
    splayer player;
    player.SetSelection(e.given);
    EXPECT_EQ(e.stored, player.GetSelection()) << e.given;
  }
}

TEST(PlayerRecord, PingedRemembersTheTickCount) {
  splayer player;
  follower watcher;
  // The clock is frozen so that exact ticks can be expected. After Advance(50) lastping still
  // gives 123456; another pinged() moves it to 123456 + 50 = 123506.
  ticks::Freeze(123456);
  player.pinged();
  watcher.pinged();
  ticks::Advance(50);
  EXPECT_EQ(123456u, player.lastping());
  EXPECT_EQ(123456u, watcher.lastping());
  player.pinged();
  EXPECT_EQ(123506u, player.lastping());
  // The frozen clock would outlast this test, so it must be released. The checks above are EXPECT,
  // which continue after a failure, so this line is still reached.
  ticks::Thaw();
}

TEST(Slots, FreshServerHasEverySlotFree) {
  server s;
  EXPECT_EQ(0, s.PlayersJoined());
  EXPECT_EQ(0, s.FirstFreePlayerslot());
  EXPECT_EQ(0, s.FirstFreeFollowerslot());
  for (const follower& f : s.followers) EXPECT_TRUE(f.free);
  for (const splayer& p : s.players) EXPECT_TRUE(p.free);
}

TEST(Slots, FirstFreePlayerslotIsTheLowestFreeOne) {
  server s;
  Take(s.players[0], AddressOf(kHost, 1000));
  EXPECT_EQ(1, s.FirstFreePlayerslot());
  EXPECT_EQ(1, s.PlayersJoined());
  Take(s.players[1], AddressOf(kHost, 1001));
  EXPECT_EQ(-1, s.FirstFreePlayerslot());
  EXPECT_EQ(2, s.PlayersJoined());
  // Setting free is enough to release a slot: the count drops to 1 and slot 0 is offered again,
  // while slot 1 remains taken.
  s.players[0].free = true;
  EXPECT_EQ(0, s.FirstFreePlayerslot());
  EXPECT_EQ(1, s.PlayersJoined());
}

TEST(Slots, FirstFreeFollowerslotIsTheLowestFreeOne) {
  server s;
  for (int j = 0; j < 10; ++j) {
    // Slots 0 to j - 1 are taken by now, so the lowest free one is j.
    EXPECT_EQ(j, s.FirstFreeFollowerslot());
    Take(s.followers[j], AddressOf(kHost, static_cast<Uint16>(2000 + j)));
  }
  EXPECT_EQ(-1, s.FirstFreeFollowerslot());
  s.followers[6].free = true;
  s.followers[3].free = true;
  EXPECT_EQ(3, s.FirstFreeFollowerslot());
  // Followers never count as players.
  EXPECT_EQ(0, s.PlayersJoined());
}

TEST(Slots, SenderIsRecognisedByHostAndPortTogether) {
  server s;
  Take(s.players[0], AddressOf(kHost, 1000));
  Take(s.players[1], AddressOf(kHost, 1001));
  EXPECT_EQ(0, s.RecognizePlayer(AddressOf(kHost, 1000)));
  EXPECT_EQ(1, s.RecognizePlayer(AddressOf(kHost, 1001)));
  EXPECT_EQ(-1, s.RecognizePlayer(AddressOf(kHost, 1002)));       // same host, other port
  EXPECT_EQ(-1, s.RecognizePlayer(AddressOf(kHost + 1, 1000)));   // same port, other host
  EXPECT_EQ(-1, s.RecognizeFollower(AddressOf(kHost, 1000)));     // players are not followers

  Take(s.followers[0], AddressOf(kHost, 3000));
  // Slot 9 is the last one and slots 1 to 8 are free, so the search has to pass over free slots
  // and reach the end.
  Take(s.followers[9], AddressOf(kHost, 3009));
  EXPECT_EQ(0, s.RecognizeFollower(AddressOf(kHost, 3000)));
  EXPECT_EQ(9, s.RecognizeFollower(AddressOf(kHost, 3009)));
  EXPECT_EQ(-1, s.RecognizeFollower(AddressOf(kHost, 3001)));
  EXPECT_EQ(-1, s.RecognizeFollower(AddressOf(kHost + 1, 3009)));
  EXPECT_EQ(-1, s.RecognizePlayer(AddressOf(kHost, 3009)));
}

// Freeing leaves the old address in the record, so a lookup must test free as well as the address;
// otherwise a departed sender would still match its old slot.
TEST(Slots, FreedSlotsNoLongerRecogniseTheirStaleAddress) {
  server s;
  Take(s.players[0], AddressOf(kHost, 1000));
  Take(s.followers[4], AddressOf(kHost, 3004));
  s.players[0].free = true;
  s.followers[4].free = true;
  EXPECT_EQ(-1, s.RecognizePlayer(AddressOf(kHost, 1000)));
  EXPECT_EQ(-1, s.RecognizeFollower(AddressOf(kHost, 3004)));
}

// The higher slot is filled first in both cases, so the result follows the slot number and not
// which slot was taken earlier.
TEST(Slots, TheLowestTakenSlotWinsWhenTwoShareAnAddress) {
  server s;
  Take(s.players[1], AddressOf(kHost, 1000));
  Take(s.players[0], AddressOf(kHost, 1000));
  EXPECT_EQ(0, s.RecognizePlayer(AddressOf(kHost, 1000)));
  Take(s.followers[7], AddressOf(kHost, 3000));
  Take(s.followers[2], AddressOf(kHost, 3000));
  EXPECT_EQ(2, s.RecognizeFollower(AddressOf(kHost, 3000)));
}
