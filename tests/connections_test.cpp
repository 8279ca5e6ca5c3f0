// Admission of players and followers, the ping cycle, measured ping times and
// the time-outs that free a slot, all through real datagrams on 127.0.0.1 and
// with the clock moved by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "serverfixture.h"
#include "ticks.h"

using Texts = std::vector<std::string>;

namespace {

// Followers allowed, a game clock that is not negative, quick time-outs.
const char* kWatched = "followers=1\ngametime=5\ntimeout=500\n";

// "BLOCKMAP " and the board of KnownGame(): colour 4 at row 20, column 0 and
// colour 7 at row 6, column 13 (outside both home zones, so that frames run on).
std::string KnownBlockmap() {
  std::string cells(kBoardRows * kBoardColumns, '0');
  cells[20 * kBoardColumns + 0] = '4';
  cells[6 * kBoardColumns + 13] = '7';
  return "BLOCKMAP " + cells;
}

// The full refresh of KnownGame() as player 0 sees it (25 datagrams).
Texts PlayerZeroView(const std::string& enemyNick) {
  return {"YOUARETWO",
          "ENEMYNICK " + enemyNick,
          "YOUCANSHOOT",
          "ENEMYNOSHOOT",
          "YOURBLOCK 0 5 24 1 0",
          "YOURBLOCKDELETED 1",
          "YOURBLOCK 2 7 10 6 2",
          "YOURBLOCKDELETED 3",
          "YOURBLOCKDELETED 4",
          "ENEMYBLOCK 0 5 0 2 0",
          "ENEMYBLOCKDELETED 1",
          "ENEMYBLOCKDELETED 2",
          "ENEMYBLOCKDELETED 3",
          "ENEMYBLOCK 4 2 12 5 1",
          KnownBlockmap(),
          "YOUNONEWGAME",
          "ENEMYNEWGAME",
          "TIMELEFT 29000 1",
          "PINGTIME 12 34",
          "YOURLINES 1",
          "ENEMYLINES 3",
          "YOURSCORE 100",
          "ENEMYSCORE 375",
          "YOURSLOTS 1 2 3 4 5 0 1",
          "ENEMYSLOTS 7 6 0 2 6 3 2"};
}

// The same refresh as player 1 sees it (25 datagrams).
Texts PlayerOneView(const std::string& enemyNick) {
  return {"YOUARETWO",
          "ENEMYNICK " + enemyNick,
          "ENEMYCANSHOOT",
          "YOUNOSHOOT",
          "ENEMYBLOCK 0 5 24 1 0",
          "ENEMYBLOCKDELETED 1",
          "ENEMYBLOCK 2 7 10 6 2",
          "ENEMYBLOCKDELETED 3",
          "ENEMYBLOCKDELETED 4",
          "YOURBLOCK 0 5 0 2 0",
          "YOURBLOCKDELETED 1",
          "YOURBLOCKDELETED 2",
          "YOURBLOCKDELETED 3",
          "YOURBLOCK 4 2 12 5 1",
          KnownBlockmap(),
          "ENEMYNONEWGAME",
          "YOUNEWGAME",
          "TIMELEFT 29000 1",
          "PINGTIME 34 12",
          "ENEMYLINES 1",
          "YOURLINES 3",
          "ENEMYSCORE 100",
          "YOURSCORE 375",
          "YOURSLOTS 7 6 0 2 6 3 2",
          "ENEMYSLOTS 1 2 3 4 5 0 1"};
}

// Followers watch from player 0's side and are also told player 0's name
// (26 datagrams).
Texts WatcherView(const std::string& nick0, const std::string& nick1) {
  Texts view = PlayerZeroView(nick1);
  view.insert(view.begin() + 2, "YOURNICK " + nick0);
  return view;
}

Texts Concat(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sets the metaserver address for the server started next, and removes it
// again when the test ends.
class metaserverpointer {
 public:
  explicit metaserverpointer(int port) {
    std::string where = "127.0.0.1:" + std::to_string(port);
    setenv("TESSARIN_METASERVER", where.c_str(), 1);
  }
  ~metaserverpointer() { unsetenv("TESSARIN_METASERVER"); }
};

}  // namespace

class Connections : public serverfixture {
 protected:
  // One ping cycle 100 ms after the last; each client in `answering` then
  // answers the new "PING" with its number.
  void PingRound(std::initializer_list<const udpclient*> answering) {
    ticks::Advance(100);
    s->PingCycle();
    for (const udpclient* c : answering) Deliver(*c, "PONG " + std::to_string(s->pingnumber));
  }

  void Follow(const udpclient& c, const std::string& nick) { Deliver(c, "FOLLOW " + nick); }

  void Drain(std::initializer_list<const udpclient*> clients) {
    for (const udpclient* c : clients) c->Texts();
  }

  // Sends `text` and expects exactly the one refusal `reason` back.
  void ExpectRefused(const udpclient& c, const std::string& text, const std::string& reason) {
    SCOPED_TRACE(text);
    Deliver(c, text);
    EXPECT_EQ(Texts{reason}, c.Texts());
  }

  // A game that the full refresh can be checked against to the byte.
  void KnownGame() {
    for (int p = 0; p < kPlayers; ++p)
      for (int j = 0; j < kPieces; ++j) s->players[p].DropPiece(j);
    Sint8* board = &s->blocks[0][0];
    memset(s->blocks, 0, sizeof s->blocks);
    s->blocks[20][0] = 4;
    s->blocks[6][13] = 7;

    splayer& zero = s->players[0];
    const Sint8 slots0[kSlots] = {1, 2, 3, 4, 5};
    memcpy(zero.slot, slots0, sizeof slots0);
    zero.SetSelection(0);
    zero.blocks[0] = new tetrablock(5, 24, 1, board);
    zero.controlling = 0;
    zero.blocks[2] = new tetrablock(7, 10, 6, board);
    zero.blocks[2]->SetAngle(2);
    zero.shootwait = 0;
    zero.newgame = 0;
    zero.ping = 12;
    zero.lines = 1;
    zero.score = 100;

    splayer& one = s->players[1];
    const Sint8 slots1[kSlots] = {7, 6, 0, 2, 6};
    memcpy(one.slot, slots1, sizeof slots1);
    one.SetSelection(3);
    one.blocks[0] = new tetrablock(5, 0, 2, board);
    one.controlling = 0;
    one.blocks[4] = new tetrablock(2, 12, 5, board);
    one.blocks[4]->SetAngle(1);
    one.shootwait = 12;
    one.newgame = 300;
    one.ping = 34;
    one.lines = 3;
    one.score = 375;

    s->gametime = 29000;
    s->timestep = 1;
    s->winner = -1;
  }
};

// ---------------------------------------------------------------------------
// Players joining

TEST_F(Connections, FirstPlayerIsAcceptedThenToldItIsAlone) {
  StartServer(kWatched);
  udpclient alice;
  Deliver(alice, "CONNECT alice");
  std::string bytes;
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("CONNECTIONACCEPTED\0", 19), bytes);
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("YOUAREALONE\0", 12), bytes);
  EXPECT_EQ(Texts{}, alice.Texts());

  EXPECT_FALSE(s->players[0].free);
  EXPECT_STREQ("alice", s->players[0].GetNick());
  EXPECT_EQ(0, s->RecognizePlayer(alice.Address()));
  EXPECT_TRUE(s->players[1].free);
  // Player slot 0 is now reached on channel 0.
  IPaddress* bound = SDLNet_UDP_GetPeerAddress(s->sock, 0);
  ASSERT_NE(nullptr, bound);
  EXPECT_EQ(alice.Address().host, bound->host);
  EXPECT_EQ(alice.Address().port, bound->port);
}

TEST_F(Connections, SecondPlayerGetsFullRefreshAndSoDoesTheFirst) {
  StartServer(kWatched);
  udpclient alice, bob;
  Deliver(alice, "CONNECT alice");
  Drain({&alice});
  KnownGame();
  Deliver(bob, "CONNECT bob");

  EXPECT_EQ(PlayerZeroView("bob"), alice.Texts());
  EXPECT_EQ(Concat({"CONNECTIONACCEPTED"}, PlayerOneView("alice")), bob.Texts());
  EXPECT_EQ(1, s->RecognizePlayer(bob.Address()));
  // Joining does not restart the game.
  EXPECT_EQ(375, s->players[1].score);
  EXPECT_EQ(4, s->blocks[20][0]);
}

TEST_F(Connections, LaterFieldsOfConnectAreIgnored) {
  StartServer(kWatched);
  udpclient alice;
  Deliver(alice, "CONNECT alice hunter2 and more");
  EXPECT_EQ((Texts{"CONNECTIONACCEPTED", "YOUAREALONE"}), alice.Texts());
  EXPECT_STREQ("alice", s->players[0].GetNick());
}

TEST_F(Connections, ConnectRefusalsComeInOrderWithTheirExactTexts) {
  StartServer(kWatched);
  udpclient dave, other, late, watcher;

  // No player yet: only the nickname can be wrong.
  const char* twenty = "abcdefghijklmnopqrst";
  struct refusal {
    std::string text;
    const char* reason;
  };
  const refusal badNames[] = {
      {"CONNECT", "CONNECTIONDENIED Please enter a nickname"},
      {"CONNECT ", "CONNECTIONDENIED Please enter a nickname"},
      {"CONNECT  dave", "CONNECTIONDENIED Please enter a nickname"},
      {std::string("CONNECT ") + twenty, "CONNECTIONDENIED Bad nickname"},
      {"CONNECT da~ve", "CONNECTIONDENIED Bad nickname"},
      {"CONNECT da\xC8ve", "CONNECTIONDENIED Bad nickname"},
      {"CONNECT da{ve", "CONNECTIONDENIED Bad nickname"},
      {"CONNECT da\x7Fve", "CONNECTIONDENIED Bad nickname"},
      {"CONNECT da\tve", "CONNECTIONDENIED Bad nickname"},
  };
  for (const refusal& r : badNames) ExpectRefused(dave, r.text, r.reason);
  EXPECT_EQ(0, s->PlayersJoined());

  // A refused sender may try again at once.
  Deliver(dave, "CONNECT dave");
  EXPECT_EQ((Texts{"CONNECTIONACCEPTED", "YOUAREALONE"}), dave.Texts());

  // The holder of a slot is refused before its nickname is looked at.
  ExpectRefused(dave, "CONNECT", "CONNECTIONDENIED Already logged in.");
  ExpectRefused(dave, "CONNECT somebody", "CONNECTIONDENIED Already logged in.");
  ExpectRefused(other, "CONNECT dave", "CONNECTIONDENIED Nickname in use!");
  EXPECT_EQ(Texts{}, dave.Texts());

  Deliver(other, "CONNECT Dave");
  EXPECT_EQ("CONNECTIONACCEPTED", other.Texts().at(0));
  Drain({&dave});

  // Both slots taken: full comes before anything about the nickname.
  ExpectRefused(late, "CONNECT carol", "CONNECTIONDENIED We're full");
  ExpectRefused(late, "CONNECT", "CONNECTIONDENIED We're full");
  ExpectRefused(late, "CONNECT ca~rol", "CONNECTIONDENIED We're full");
  ExpectRefused(late, "CONNECT dave", "CONNECTIONDENIED We're full");
  ExpectRefused(other, "CONNECT carol", "CONNECTIONDENIED Already logged in.");

  // A follower's address is logged in as well.
  Follow(watcher, "wendy");
  Drain({&watcher, &dave, &other});
  ExpectRefused(watcher, "CONNECT wendy2", "CONNECTIONDENIED Already logged in.");

  EXPECT_EQ(Texts{}, dave.Texts());
  EXPECT_EQ(Texts{}, other.Texts());
  EXPECT_EQ(2, s->PlayersJoined());
  EXPECT_STREQ("dave", s->players[0].GetNick());
  EXPECT_STREQ("Dave", s->players[1].GetNick());
}

TEST_F(Connections, NineteenCharactersFromBangToZAreAValidNickname) {
  StartServer(kWatched);
  udpclient first, second;
  const std::string nineteen = "!0123456789AZaz!!!z";
  ASSERT_EQ(19u, nineteen.size());
  Deliver(first, "CONNECT " + nineteen);
  EXPECT_EQ((Texts{"CONNECTIONACCEPTED", "YOUAREALONE"}), first.Texts());
  EXPECT_STREQ(nineteen.c_str(), s->players[0].GetNick());
  Deliver(second, "CONNECT z");
  EXPECT_EQ("CONNECTIONACCEPTED", second.Texts().at(0));
}

TEST_F(Connections, FollowerNicknameBlocksAPlayerOfTheSameName) {
  StartServer(kWatched);
  udpclient alice, wendy, other;
  Deliver(alice, "CONNECT alice");
  SeatFollower(0, wendy, "wendy");
  Drain({&alice});
  ExpectRefused(other, "CONNECT wendy", "CONNECTIONDENIED Nickname in use!");
  EXPECT_EQ(1, s->PlayersJoined());
  Deliver(other, "CONNECT WENDY");
  EXPECT_EQ("CONNECTIONACCEPTED", other.Texts().at(0));
}

// ---------------------------------------------------------------------------
// Followers joining

TEST_F(Connections, FollowIsRefusedWhileFollowersAreSwitchedOff) {
  StartServer("gametime=5\n");
  udpclient alice, bob, carol;
  ExpectRefused(carol, "FOLLOW carol", "CONNECTIONDENIED No followers!");
  ConnectPlayers(alice, bob);
  Drain({&alice, &bob});
  // Switched off comes first, whatever else is wrong.
  ExpectRefused(carol, "FOLLOW carol", "CONNECTIONDENIED No followers!");
  ExpectRefused(carol, "FOLLOW", "CONNECTIONDENIED No followers!");
  ExpectRefused(carol, "FOLLOW ca~rol", "CONNECTIONDENIED No followers!");
  ExpectRefused(carol, "FOLLOW alice", "CONNECTIONDENIED No followers!");
  ExpectRefused(alice, "FOLLOW alice2", "CONNECTIONDENIED No followers!");
  EXPECT_EQ(-1, s->RecognizeFollower(carol.Address()));
  EXPECT_EQ(Texts{}, bob.Texts());
}

TEST_F(Connections, FollowRefusalsComeInOrderWithTheirExactTexts) {
  StartServer(kWatched);
  udpclient alice, bob, carol;
  Deliver(alice, "CONNECT alice");
  Drain({&alice});
  ExpectRefused(alice, "FOLLOW alice2", "CONNECTIONDENIED Already logged in.");
  ExpectRefused(carol, "FOLLOW carol", "CONNECTIONDENIED Not enough players to follow!");
  ExpectRefused(carol, "FOLLOW", "CONNECTIONDENIED Not enough players to follow!");

  Deliver(bob, "CONNECT bob");
  Drain({&alice, &bob});
  const std::string twenty = "abcdefghijklmnopqrst";
  struct refusal {
    std::string text;
    const char* reason;
  };
  const refusal refusals[] = {
      {"FOLLOW alice", "CONNECTIONDENIED Already logged in."},  // sent by bob
      {"FOLLOW", "CONNECTIONDENIED Please enter a nickname"},
      {"FOLLOW ", "CONNECTIONDENIED Please enter a nickname"},
      {"FOLLOW  carol", "CONNECTIONDENIED Please enter a nickname"},
      {"FOLLOW " + twenty, "CONNECTIONDENIED Illegal nickname"},
      {"FOLLOW ca~rol", "CONNECTIONDENIED Illegal nickname"},
      {"FOLLOW ca\xC8rol", "CONNECTIONDENIED Illegal nickname"},
      {"FOLLOW bob", "CONNECTIONDENIED Nickname in use!"},
  };
  ExpectRefused(bob, refusals[0].text, refusals[0].reason);
  for (size_t i = 1; i < sizeof refusals / sizeof refusals[0]; ++i)
    ExpectRefused(carol, refusals[i].text, refusals[i].reason);
  EXPECT_EQ(Texts{}, alice.Texts());
  EXPECT_EQ(-1, s->RecognizeFollower(carol.Address()));

  const std::string nineteen = twenty.substr(0, 19);
  Follow(carol, nineteen);
  Texts got = carol.Texts();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ("CONNECTIONACCEPTED", got.front());
  EXPECT_EQ("CHAT Join: " + nineteen, got.back());
  ExpectRefused(carol, "FOLLOW carol", "CONNECTIONDENIED Already logged in.");
}

TEST_F(Connections, NicknamesAreUniqueAcrossPlayersAndFollowersButCaseSensitive) {
  StartServer(kWatched);
  udpclient alice, bob, w1, w2, w3;
  ConnectPlayers(alice, bob);
  ExpectRefused(w1, "FOLLOW alice", "CONNECTIONDENIED Nickname in use!");
  ExpectRefused(w1, "FOLLOW bob", "CONNECTIONDENIED Nickname in use!");
  Follow(w1, "Alice");
  EXPECT_EQ("CONNECTIONACCEPTED", w1.Texts().at(0));
  ExpectRefused(w2, "FOLLOW Alice", "CONNECTIONDENIED Nickname in use!");
  Follow(w2, "ALICE");
  EXPECT_EQ("CONNECTIONACCEPTED", w2.Texts().at(0));
  Follow(w3, "alicE");
  EXPECT_EQ("CONNECTIONACCEPTED", w3.Texts().at(0));
  EXPECT_STREQ("Alice", s->followers[0].GetNick());
  EXPECT_STREQ("ALICE", s->followers[1].GetNick());
  EXPECT_STREQ("alicE", s->followers[2].GetNick());
}

TEST_F(Connections, FollowerJoinRefreshesEveryoneThenAnnouncesTheJoin) {
  StartServer(kWatched);
  udpclient alice, bob, carol, dave;
  ConnectPlayers(alice, bob);
  Drain({&alice, &bob});
  KnownGame();

  Follow(carol, "carol");
  EXPECT_EQ(Concat({"CONNECTIONACCEPTED"}, Concat(WatcherView("alice", "bob"), {"CHAT Join: carol"})),
            carol.Texts());
  EXPECT_EQ(Concat(PlayerZeroView("bob"), {"CHAT Join: carol"}), alice.Texts());
  EXPECT_EQ(Concat(PlayerOneView("alice"), {"CHAT Join: carol"}), bob.Texts());

  // The next follower takes slot 1, on channel 3, and the first one hears it.
  Follow(dave, "dave");
  EXPECT_EQ(Concat(WatcherView("alice", "bob"), {"CHAT Join: dave"}), carol.Texts());
  EXPECT_EQ(Concat({"CONNECTIONACCEPTED"}, Concat(WatcherView("alice", "bob"), {"CHAT Join: dave"})),
            dave.Texts());
  EXPECT_EQ(1, s->RecognizeFollower(dave.Address()));
  IPaddress* bound = SDLNet_UDP_GetPeerAddress(s->sock, 3);
  ASSERT_NE(nullptr, bound);
  EXPECT_EQ(dave.Address().port, bound->port);
}

TEST_F(Connections, EleventhFollowerIsRefusedAndSlotNineLivesOnChannelEleven) {
  StartServer(kWatched);
  udpclient alice, bob;
  ConnectPlayers(alice, bob);
  std::vector<std::unique_ptr<udpclient>> watchers;
  for (int j = 0; j < 11; ++j) watchers.push_back(std::make_unique<udpclient>());
  for (int j = 0; j < 10; ++j) Follow(*watchers[j], "f" + std::to_string(j));
  for (int j = 0; j < 10; ++j) EXPECT_EQ(j, s->RecognizeFollower(watchers[j]->Address()));
  Drain({&alice, &bob});
  for (const auto& w : watchers) w->Texts();

  // Full comes before anything about the nickname.
  const udpclient& eleventh = *watchers[10];
  ExpectRefused(eleventh, "FOLLOW f10", "CONNECTIONDENIED We're full");
  ExpectRefused(eleventh, "FOLLOW", "CONNECTIONDENIED We're full");
  ExpectRefused(eleventh, "FOLLOW f~", "CONNECTIONDENIED We're full");
  ExpectRefused(eleventh, "FOLLOW f3", "CONNECTIONDENIED We're full");
  ExpectRefused(*watchers[9], "FOLLOW f11", "CONNECTIONDENIED Already logged in.");

  // Slot 9 is reached on channel 11.
  IPaddress* bound = SDLNet_UDP_GetPeerAddress(s->sock, 11);
  ASSERT_NE(nullptr, bound);
  EXPECT_EQ(watchers[9]->Address().host, bound->host);
  EXPECT_EQ(watchers[9]->Address().port, bound->port);
  ticks::Advance(100);
  s->PingCycle();
  std::string bytes;
  ASSERT_TRUE(watchers[9]->ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("PING 1\0", 7), bytes);
  EXPECT_EQ(Texts{}, eleventh.Texts(30, true));

  // Only the players and slot 9 answer: slots 0 to 8 go quiet and are
  // dropped after 500 ms, slot 9 stays for as long as it answers.
  Deliver(alice, "PONG 1");
  Deliver(bob, "PONG 1");
  Deliver(*watchers[9], "PONG 1");
  for (int round = 0; round < 4; ++round) PingRound({&alice, &bob, watchers[9].get()});
  Texts quits;
  for (int j = 0; j < 9; ++j) quits.push_back("CHAT Quit: f" + std::to_string(j));
  EXPECT_EQ(quits, watchers[9]->Texts());
  for (int j = 0; j < 9; ++j) EXPECT_TRUE(s->followers[j].free) << j;
  for (int round = 0; round < 20; ++round) PingRound({&alice, &bob, watchers[9].get()});
  EXPECT_FALSE(s->followers[9].free);
  EXPECT_EQ(9, s->RecognizeFollower(watchers[9]->Address()));
  EXPECT_EQ(Texts{}, watchers[9]->Texts());
}

// ---------------------------------------------------------------------------
// The ping cycle and ping times

TEST_F(Connections, PingCycleNumbersEachPingAndReachesOnlyTakenSlots) {
  StartServer(kWatched);
  udpclient alice, bob, carol, stranger;
  ConnectPlayers(alice, bob);
  Follow(carol, "carol");
  Drain({&alice, &bob, &carol});
  for (int number = 1; number <= 3; ++number) {
    ticks::Advance(100);
    s->PingCycle();
    const Texts expected{"PING " + std::to_string(number)};
    EXPECT_EQ(expected, alice.Texts(30, true));
    EXPECT_EQ(expected, bob.Texts(30, true));
    EXPECT_EQ(expected, carol.Texts(30, true));
  }
  EXPECT_EQ(Texts{}, stranger.Texts(30, true));
}

TEST_F(Connections, FollowersSwitchedOffAreNeitherPingedNorDropped) {
  StartServer("gametime=5\ntimeout=500\n");
  udpclient alice, bob, seated;
  ConnectPlayers(alice, bob);
  SeatFollower(4, seated, "seated");
  for (int round = 0; round < 8; ++round) PingRound({&alice, &bob});
  EXPECT_EQ(Texts{}, seated.Texts(30, true));
  EXPECT_FALSE(s->followers[4].free);
}

TEST_F(Connections, PingTimeIsDelaySinceLatestPingPlusHundredPerNumberBehind) {
  StartServer(kWatched);
  udpclient alice, bob, stranger;
  ConnectPlayers(alice, bob);
  Drain({&alice, &bob});
  EXPECT_EQ(9999u, s->players[0].ping);

  ticks::Advance(100);
  s->PingCycle();  // PING 1
  ticks::Advance(37);
  Deliver(alice, "PONG 1");  // answers the latest ping: its own delay
  ticks::Advance(3);
  Deliver(bob, "PONG 0");  // one number behind: 100 ms more
  EXPECT_EQ(37u, s->players[0].ping);
  EXPECT_EQ(140u, s->players[1].ping);
  s->SendPing(0);
  s->SendPing(1);
  EXPECT_EQ(Texts{"PINGTIME 37 140"}, alice.Texts());
  EXPECT_EQ(Texts{"PINGTIME 140 37"}, bob.Texts());

  ticks::Advance(100);
  s->PingCycle();  // PING 2
  ticks::Advance(5);
  Deliver(alice, "PONG 1");     // 5 + 100
  Deliver(bob, "PONG");         // no number reads as -1: 5 + 300
  EXPECT_EQ(105u, s->players[0].ping);
  EXPECT_EQ(305u, s->players[1].ping);
  Deliver(bob, "PONG soon");    // no digits read as -1 too
  EXPECT_EQ(305u, s->players[1].ping);
  Deliver(bob, "PONG -3");      // five numbers behind
  EXPECT_EQ(505u, s->players[1].ping);

  // A stranger's answer changes nothing and gets nothing.
  Uint32 lastSign = s->players[0].lastping();
  ticks::Advance(10);
  Deliver(stranger, "PONG 2");
  EXPECT_EQ(105u, s->players[0].ping);
  EXPECT_EQ(505u, s->players[1].ping);
  EXPECT_EQ(lastSign, s->players[0].lastping());
  EXPECT_EQ(Texts{}, stranger.Texts(30, true));
  EXPECT_EQ(Texts{}, alice.Texts());

  // The frame's periodic report carries the same numbers.
  s->pingtimetimer = 0;
  Frames(1);
  Texts reports;
  for (const std::string& t : alice.Texts())
    if (t.rfind("PINGTIME", 0) == 0) reports.push_back(t);
  EXPECT_EQ(Texts{"PINGTIME 105 505"}, reports);
}

// ---------------------------------------------------------------------------
// Time-outs

TEST_F(Connections, OnlyPongKeepsAPlayerAliveAndTheTimeoutIsExact) {
  StartServer(kWatched);
  udpclient alice, bob;
  ConnectPlayers(alice, bob);  // both signs of life at the same moment
  Drain({&alice, &bob});
  for (int round = 0; round < 4; ++round) {
    PingRound({&bob});
    // Other messages are no sign of life.
    Deliver(alice, "WHOAMI");
    Deliver(alice, "CHAT still here");
    Deliver(alice, "PING");
  }
  Drain({&alice, &bob});
  ticks::Advance(99);
  s->PingCycle();  // 499 ms of silence
  EXPECT_FALSE(s->players[0].free);
  ticks::Advance(1);
  s->PingCycle();  // 500 ms
  EXPECT_TRUE(s->players[0].free);
  EXPECT_EQ(nullptr, SDLNet_UDP_GetPeerAddress(s->sock, 0));
  EXPECT_EQ(Texts{"YOUAREALONE"}, bob.Texts());
  EXPECT_EQ(Texts{}, alice.Texts());
  // The address no longer holds a slot.
  Deliver(alice, "WHOAMI");
  EXPECT_EQ(Texts{}, alice.Texts());

  // The lowest free slot is now 0: a newcomer takes it and both get the
  // whole state.
  udpclient carl;
  Deliver(carl, "CONNECT carl");
  EXPECT_EQ(0, s->RecognizePlayer(carl.Address()));
  Texts got = bob.Texts();
  ASSERT_EQ(25u, got.size()) << Join(got);
  EXPECT_EQ("YOUARETWO", got[0]);
  EXPECT_EQ("ENEMYNICK carl", got[1]);
}

TEST_F(Connections, SilentPlayerOneLeavesTheGameWaitingForANewcomer) {
  StartServer(kWatched);
  udpclient alice, bob, carol, dave;
  ConnectPlayers(alice, bob);
  Follow(carol, "carol");
  Drain({&alice, &bob, &carol});
  KnownGame();

  for (int round = 0; round < 5; ++round) PingRound({&alice, &carol});
  EXPECT_TRUE(s->players[1].free);
  EXPECT_EQ(Texts{"YOUAREALONE"}, alice.Texts());
  EXPECT_EQ(Texts{"YOUAREALONE"}, carol.Texts());
  EXPECT_EQ(Texts{}, bob.Texts());

  // Frames stop while a player slot is free.
  int gametime = s->gametime;
  ticks::Advance(1000);
  s->RunDueFrames();
  EXPECT_EQ(gametime, s->gametime);
  EXPECT_EQ(Texts{}, alice.Texts());
  EXPECT_EQ(Texts{}, carol.Texts());

  // The newcomer takes slot 1 and continues player 1's board, pieces, score
  // and lines. (Alice's answers measured her ping; put back the known one.)
  s->players[0].ping = 12;
  Deliver(dave, "CONNECT dave");
  EXPECT_EQ(Concat({"CONNECTIONACCEPTED"}, PlayerOneView("alice")), dave.Texts());
  EXPECT_EQ(PlayerZeroView("dave"), alice.Texts());
  EXPECT_EQ(WatcherView("alice", "dave"), carol.Texts());
  EXPECT_EQ(1, s->RecognizePlayer(dave.Address()));

  // Frames run again from now: the time spent alone is not caught up.
  s->RunDueFrames();
  EXPECT_EQ(gametime - 1, s->gametime);
  EXPECT_EQ(299, s->players[1].newgame);  // one frame of the open request
  EXPECT_EQ(-1, s->winner);
}

TEST_F(Connections, BothPlayersSilentInOneCycleEndTheGame) {
  udpclient metaserver;
  metaserverpointer pointer(metaserver.Port());
  StartServer(std::string(kWatched) + "contactmetaserver=1\ninfoline=duel\n");
  auto listme = [](int players) {
    return "LISTME 0 0 5 " + std::to_string(players) + " 1 \x01" "1.3.2\x01" "duel\x01";
  };
  EXPECT_EQ(Texts{listme(0)}, metaserver.Texts());

  udpclient alice, bob, carol;
  Deliver(alice, "CONNECT alice");
  EXPECT_EQ(Texts{listme(1)}, metaserver.Texts());
  Deliver(bob, "CONNECT bob");
  EXPECT_EQ(Texts{listme(2)}, metaserver.Texts());
  Follow(carol, "carol");
  EXPECT_EQ(Texts{}, metaserver.Texts());  // a follower is not announced
  Drain({&alice, &bob, &carol});
  s->blocks[27][3] = 5;
  s->players[1].score = 500;

  for (int round = 0; round < 5; ++round) PingRound({&carol});
  EXPECT_EQ(0, s->PlayersJoined());
  // Slot 0 goes first, so player 1 is alone for a moment; then nobody is left
  // and a new game begins.
  EXPECT_EQ((Texts{"YOUAREALONE", "YOUARENONE", "NEWGAME"}), carol.Texts());
  EXPECT_EQ(Texts{"YOUAREALONE"}, bob.Texts());
  EXPECT_EQ(Texts{}, alice.Texts());
  EXPECT_EQ((Texts{listme(1), listme(0)}), metaserver.Texts());
  EXPECT_EQ(0, s->blocks[27][3]);
  EXPECT_EQ(0, s->players[1].score);
  EXPECT_FALSE(s->followers[0].free);
}

TEST_F(Connections, SilentFollowerQuitIsToldToEveryoneLeft) {
  StartServer(kWatched);
  udpclient alice, bob, carol, dave, erin;
  ConnectPlayers(alice, bob);
  Follow(carol, "carol");
  Follow(dave, "dave");
  Drain({&alice, &bob, &carol, &dave});

  for (int round = 0; round < 5; ++round) PingRound({&alice, &bob, &carol});
  EXPECT_TRUE(s->followers[1].free);
  EXPECT_EQ(nullptr, SDLNet_UDP_GetPeerAddress(s->sock, 3));
  for (const udpclient* c : {&alice, &bob, &carol}) EXPECT_EQ(Texts{"CHAT Quit: dave"}, c->Texts());
  EXPECT_EQ(Texts{}, dave.Texts());

  // The freed slot and the nickname can be taken again.
  Follow(erin, "dave");
  EXPECT_EQ("CONNECTIONACCEPTED", erin.Texts().at(0));
  EXPECT_EQ(1, s->RecognizeFollower(erin.Address()));
}

TEST_F(Connections, PongInTheIterationOfTheTimeoutComesTooLate) {
  StartServer(kWatched);
  udpclient alice, bob;
  ConnectPlayers(alice, bob);
  for (int round = 0; round < 4; ++round) PingRound({&alice});
  Drain({&alice, &bob});
  // Bob's answer waits in the socket while the 500th millisecond passes: the
  // ping cycle of that pass drops him before the datagram is read.
  bob.Send(port, "PONG " + std::to_string(s->pingnumber));
  ticks::Advance(100);
  s->Iterate();
  EXPECT_TRUE(s->players[1].free);
  EXPECT_EQ(Texts{"YOUAREALONE"}, alice.Texts());
  EXPECT_EQ(Texts{}, bob.Texts());
}
