// Chat lines, "WHOAMI" and new-game requests, through real datagrams on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include "serverfixture.h"
#include "ticks.h"

using Texts = std::vector<std::string>;

namespace {

// Followers are switched on here. The timeout of 500 is what five rounds of Advance(100) use up in
// the tests that let a silent player drop out.
const char* kWatched = "followers=1\ngametime=5\ntimeout=500\n";

}  // namespace

// Each test delivers a datagram and then compares what all five clients received, so a line sent
// to the wrong client fails the test just as a missing one does. Reading also empties the queues,
// which is why each comparison covers only what arrived since the one before.
class Chat : public serverfixture {
 protected:
  udpclient alice, bob, carol, dave, stranger;

  // alice is player 0, bob player 1, carol and dave follow in slots 0 and 1.
  void StartWatchedGame(const std::string& config = kWatched) {
    StartServer(config);
    ConnectPlayers(alice, bob);
    Deliver(carol, "FOLLOW carol");
    Deliver(dave, "FOLLOW dave");
    // The replies to connecting and following must be gone before a test starts, or they would
    // turn up in its first comparison.
    Drain();
  }

  // Reads and discards whatever is waiting at each client.
  void Drain() {
    for (const udpclient* c : {&alice, &bob, &carol, &dave, &stranger}) c->Texts();
  }

  // Every client's texts, in the order alice, bob, carol, dave, stranger.
  std::vector<Texts> Everybody() {
    // The position in the result identifies the client, so the expected lists must keep this same
    // order. A second call right after the first returns five empty lists.
    std::vector<Texts> all;
    for (const udpclient* c : {&alice, &bob, &carol, &dave, &stranger}) all.push_back(c->Texts());
    return all;
  }

  // What everybody gets when a line goes to all: both players and both
  // followers, but not the stranger.
  static std::vector<Texts> ToAllButStranger(const std::string& line) {
    return {{line}, {line}, {line}, {line}, {}};
  }

  static std::vector<Texts> Nobody() { return {{}, {}, {}, {}, {}}; }
};

// ---------------------------------------------------------------------------
// Chat

TEST_F(Chat, PlayerLineReachesEveryoneIncludingTheSenderInAngleBrackets) {
  StartWatchedGame();
  Deliver(bob, "CHAT good luck, have fun");
  EXPECT_EQ(ToAllButStranger("CHAT <bob> good luck, have fun"), Everybody());
  Deliver(alice, "CHAT you too");
  EXPECT_EQ(ToAllButStranger("CHAT <alice> you too"), Everybody());
}

TEST_F(Chat, FollowerLineReachesEveryoneInParentheses) {
  StartWatchedGame();
  Deliver(dave, "CHAT go alice!");
  EXPECT_EQ(ToAllButStranger("CHAT (dave) go alice!"), Everybody());
}

TEST_F(Chat, TextIsRelayedByteForByte) {
  StartWatchedGame();
  // Only the single space after CHAT separates keyword from text, so further spaces must survive.
  // The percent signs would come out changed if the text were ever used as a format string.
  const std::string texts[] = {
      " leading space",
      "  two leading and trailing  ",
      "%s%n%d%x%%",
      "tilde ~ and \xC8\xFF high bytes",
      "\x01 control\tbytes\n",
      "CHAT nested words",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Deliver(alice, "CHAT " + text);
    EXPECT_EQ(ToAllButStranger("CHAT <alice> " + text), Everybody());
  }
  // The text ends at the first zero byte, or at the end of a datagram that
  // has none.
  DeliverRaw(carol, std::string("CHAT hi\0there\0", 14));
  // The explicit length of 14 keeps both zero bytes in the datagram; a string built from the bare
  // literal would already end after "hi".
  EXPECT_EQ(ToAllButStranger("CHAT (carol) hi"), Everybody());
  DeliverRaw(carol, "CHAT no zero");
  EXPECT_EQ(ToAllButStranger("CHAT (carol) no zero"), Everybody());
}

TEST_F(Chat, FourHundredSeventyNineCharactersPassAndOneMoreIsDropped) {
  StartWatchedGame();
  const std::string longest(479, 'x');
  Deliver(bob, "CHAT " + longest);
  EXPECT_EQ(ToAllButStranger("CHAT <bob> " + longest), Everybody());
  // This makes 480 characters. The line is dropped whole, not cut to 479, so even the sender hears
  // nothing.
  Deliver(bob, "CHAT " + longest + "y");
  EXPECT_EQ(Nobody(), Everybody());
  // Blanks count towards the limit like any other character.
  Deliver(carol, "CHAT " + std::string(480, ' '));
  EXPECT_EQ(Nobody(), Everybody());
}

TEST_F(Chat, LongestNicknameWithLongestTextArrivesWhole) {
  StartServer(kWatched);
  // The handshake allows 19 characters, the record holds 20: the line must
  // fit either way.
  const char* twenty = "abcdefghijklmnopqrst";
  SeatPlayer(0, alice, twenty);
  SeatPlayer(1, bob, "bob");
  const std::string longest(479, 'z');
  Deliver(alice, "CHAT " + longest);
  const std::string line = std::string("CHAT <") + twenty + "> " + longest;
  // 6 for "CHAT <", 20 for the name, 2 for "> " and 479 for the text make 507.
  ASSERT_EQ(507u, line.size());
  std::string bytes;
  ASSERT_TRUE(bob.ReceiveRaw(&bytes, 500));
  // The datagram carries a closing zero byte, 508 bytes in all. Only a raw read shows it, as
  // Texts() returns the line without it.
  EXPECT_EQ(line + std::string(1, '\0'), bytes);
  EXPECT_EQ(Texts{line}, alice.Texts());
}

TEST_F(Chat, EmptyOrUnrecognisedChatIsIgnored) {
  StartWatchedGame();
  // In turn: no separator, an empty text, lower case, a longer word that merely starts with CHAT,
  // and a space before the keyword.
  for (const char* text : {"CHAT", "CHAT ", "chat hello", "CHATTER hello", " CHAT hello"}) {
    SCOPED_TRACE(text);
    Deliver(alice, text);
    EXPECT_EQ(Nobody(), Everybody());
  }
  Deliver(stranger, "CHAT let me in");
  EXPECT_EQ(Nobody(), Everybody());
}

TEST_F(Chat, NothingIsRelayedWhileAPlayerSlotIsFree) {
  StartServer(kWatched);
  Deliver(alice, "CONNECT alice");
  SeatFollower(0, carol, "carol");
  Drain();
  Deliver(alice, "CHAT anyone?");
  Deliver(carol, "CHAT hello?");
  EXPECT_EQ(Nobody(), Everybody());

  // The same after the opponent timed out.
  Deliver(bob, "CONNECT bob");
  Drain();
  // Alice and carol answer each ping while bob stays silent, so after 5 x 100 ticks only bob has
  // reached the timeout. The number is read after PingCycle() so that the answer matches the
  // current ping.
  for (int round = 0; round < 5; ++round) {
    ticks::Advance(100);
    s->PingCycle();
    Deliver(alice, "PONG " + std::to_string(s->pingnumber));
    Deliver(carol, "PONG " + std::to_string(s->pingnumber));
  }
  // Without this check the silence below could pass for another reason than the free slot.
  ASSERT_TRUE(s->players[1].free);
  Drain();
  Deliver(alice, "CHAT anyone?");
  Deliver(carol, "CHAT hello?");
  EXPECT_EQ(Nobody(), Everybody());
}

TEST_F(Chat, FollowersSwitchedOffNeitherChatNorHearChat) {
  StartServer("gametime=5\n");
  ConnectPlayers(alice, bob);
  // Carol is put straight into a follower slot, so the silence comes from the setting and not from
  // an empty slot.
  SeatFollower(0, carol, "carol");
  Drain();
  Deliver(carol, "CHAT psst");
  EXPECT_EQ(Nobody(), Everybody());
  Deliver(alice, "CHAT hi");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ((std::vector<Texts>{{"CHAT <alice> hi"}, {"CHAT <alice> hi"}, {}, {}, {}}), Everybody());
}

// ---------------------------------------------------------------------------
// Identity

TEST_F(Chat, WhoamiAnswersOnlyTheAskingPlayerWithItsIndex) {
  StartWatchedGame();
  std::string bytes;
  Deliver(alice, "WHOAMI");
  // Read raw to check the closing zero: 8 characters and the zero make 9 bytes. This takes alice's
  // only reply, so the next comparison expects nothing from anyone.
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("YOUARE 0\0", 9), bytes);
  EXPECT_EQ(Nobody(), Everybody());

  Deliver(bob, "WHOAMI please tell me");
  EXPECT_EQ((std::vector<Texts>{{}, {"YOUARE 1"}, {}, {}, {}}), Everybody());

  Deliver(carol, "WHOAMI");
  Deliver(stranger, "WHOAMI");
  EXPECT_EQ(Nobody(), Everybody());

  // A decided game does not stop the answer.
  s->winner = 1;
  Deliver(alice, "WHOAMI");
  EXPECT_EQ((std::vector<Texts>{{"YOUARE 0"}, {}, {}, {}, {}}), Everybody());
}

TEST_F(Chat, LonePlayerOneStillLearnsItIsPlayerOne) {
  StartServer(kWatched);
  ConnectPlayers(alice, bob);
  // Here bob answers and alice times out. He must keep index 1 and not move up into the freed slot
  // 0.
  for (int round = 0; round < 5; ++round) {
    ticks::Advance(100);
    s->PingCycle();
    Deliver(bob, "PONG " + std::to_string(s->pingnumber));
  }
  ASSERT_TRUE(s->players[0].free);
  Drain();
  Deliver(bob, "WHOAMI");
  EXPECT_EQ(Texts{"YOUARE 1"}, bob.Texts());
  EXPECT_EQ(Texts{}, alice.Texts());
}

// ---------------------------------------------------------------------------
// New-game requests

TEST_F(Chat, NewgameIsAcknowledgedFromEachSideAndFollowersSeePlayerZerosView) {
  StartWatchedGame();
  std::string bytes;
  Deliver(alice, "NEWGAME");
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("YOUNEWGAME\0", 11), bytes);
  ASSERT_TRUE(bob.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("ENEMYNEWGAME\0", 13), bytes);
  // Both players' replies were already taken by the raw reads, leaving only the followers' copies.
  EXPECT_EQ((std::vector<Texts>{{}, {}, {"YOUNEWGAME"}, {"YOUNEWGAME"}, {}}), Everybody());
  EXPECT_EQ(500, s->players[0].newgame);

  Deliver(bob, "NEWGAME with words");
  // For bob's request, player 0's view is the ENEMY form, so the followers get that one.
  EXPECT_EQ((std::vector<Texts>{{"ENEMYNEWGAME"}, {"YOUNEWGAME"}, {"ENEMYNEWGAME"}, {"ENEMYNEWGAME"}, {}}),
            Everybody());
  EXPECT_EQ(500, s->players[1].newgame);
}

TEST_F(Chat, NewgameFromAnyoneButAPlayerOfTwoIsIgnored) {
  StartServer(kWatched);
  Deliver(alice, "CONNECT alice");
  Drain();
  Deliver(alice, "NEWGAME");
  EXPECT_EQ(Nobody(), Everybody());
  EXPECT_EQ(0, s->players[0].newgame);

  Deliver(bob, "CONNECT bob");
  Deliver(carol, "FOLLOW carol");
  Drain();
  Deliver(carol, "NEWGAME");
  Deliver(stranger, "NEWGAME");
  Deliver(alice, "newgame");
  EXPECT_EQ(Nobody(), Everybody());
  // The counters are checked too, since a request could be counted without any message being sent.
  EXPECT_EQ(0, s->players[0].newgame);
  EXPECT_EQ(0, s->players[1].newgame);
}

TEST_F(Chat, TwoRequestsAddUpAndLapseThousandFramesAfterTheFirst) {
  StartWatchedGame();
  Deliver(alice, "NEWGAME");
  Deliver(alice, "NEWGAME");
  EXPECT_EQ((std::vector<Texts>{{"YOUNEWGAME", "YOUNEWGAME"},
                                {"ENEMYNEWGAME", "ENEMYNEWGAME"},
                                {"YOUNEWGAME", "YOUNEWGAME"},
                                {"YOUNEWGAME", "YOUNEWGAME"},
                                {}}),
            Everybody());
  EXPECT_EQ(1000, s->players[0].newgame);

  // Counts one word only, because other messages may arrive while the frames run.
  auto lapses = [](const Texts& texts, const std::string& word) {
    int n = 0;
    for (const std::string& t : texts) n += t == word;
    return n;
  };
  // Each frame takes one off the counter: 1000 - 999 leaves 1, so nothing has lapsed yet. The next
  // frame brings it to 0 and sends the notices.
  Frames(999);
  std::vector<Texts> got = Everybody();
  EXPECT_EQ(0, lapses(got[0], "YOUNONEWGAME"));
  EXPECT_EQ(0, lapses(got[1], "ENEMYNONEWGAME"));
  Frames(1);
  got = Everybody();
  EXPECT_EQ(1, lapses(got[0], "YOUNONEWGAME"));
  EXPECT_EQ(1, lapses(got[1], "ENEMYNONEWGAME"));
  EXPECT_EQ(1, lapses(got[2], "YOUNONEWGAME"));
  EXPECT_EQ(0, s->players[0].newgame);
}

TEST_F(Chat, NewgameAfterAWinnerIsAcknowledged) {
  StartWatchedGame();
  s->winner = 0;
  Deliver(bob, "NEWGAME");
  EXPECT_EQ((std::vector<Texts>{{"ENEMYNEWGAME"}, {"YOUNEWGAME"}, {"ENEMYNEWGAME"}, {"ENEMYNEWGAME"}, {}}),
            Everybody());
  EXPECT_EQ(500, s->players[1].newgame);
}

TEST_F(Chat, RequestCounterStopsAtTheLargestInt) {
  StartWatchedGame();
  // INT_MAX - 500 plus 500 lands exactly on the limit. From INT_MAX - 499 on, a plain addition
  // would overflow, which is undefined for a signed int, so the sum must be capped beforehand.
  const struct {
    int before;
    int after;
  } cases[] = {
      {INT_MAX - 500, INT_MAX},
      {INT_MAX - 499, INT_MAX},
      {INT_MAX - 1, INT_MAX},
      {INT_MAX, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    s->players[1].newgame = c.before;
    Deliver(bob, "NEWGAME");
    EXPECT_EQ(c.after, s->players[1].newgame);
    // Still acknowledged, every time.
    EXPECT_EQ((std::vector<Texts>{{"ENEMYNEWGAME"}, {"YOUNEWGAME"}, {"ENEMYNEWGAME"}, {"ENEMYNEWGAME"}, {}}),
              Everybody());
  }
  // A frame counts it down as usual.
  Frames(1);
  EXPECT_EQ(INT_MAX - 1, s->players[1].newgame);
}
