// A whole game against the real server binary: two players connect over UDP
// on 127.0.0.1, one of them shoots until the game is decided, and both then
// agree on a new game. A follower watches throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "liveserver.h"
#include "monotonic.h"
#include "pingclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// A client of the game: keeps every text it receives and answers the
// server's keep-alive as a real client does.
struct Player : pingclient {
  using pingclient::pingclient;

  // Waits at most `waitMs` for anything more to arrive.
  void Poll(int waitMs) {
    size_t known = Count();
    WaitFor([](const std::string&) { return true; }, waitMs, known);
  }

  size_t IndexOf(const std::string& text, size_t from = 0) {
    int found = Find(text, from);
    return found < 0 ? std::string::npos : static_cast<size_t>(found);
  }
  std::string All() {
    std::string all;
    for (const std::string& t : Texts()) all += "[" + t.substr(0, 40) + "] ";
    return all;
  }
};

}  // namespace

TEST(WholeGame, PlayersConnectPlayToResultAndStartNewGame) {
  const auto deadline = Clock::now() + std::chrono::seconds(25);
  auto inTime = [&] { return Clock::now() < deadline; };

  // The server answers "PING" with "PONG" once it listens.
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH,
                           "droptime=1\nshoottime=4\nfollowers=1\ngametime=1\nnewblocktime=5\n"
                           "contactmetaserver=0\n"))
      << "the server never answered";
  const int port = server.port;
  Player alice(port), bob(port), fred(port);

  alice.Send("CONNECT alice");
  while (!alice.Got("YOUAREALONE") && inTime()) alice.Poll(20);
  ASSERT_TRUE(alice.Got("CONNECTIONACCEPTED")) << alice.All();
  bob.Send("CONNECT bob");
  // The full refresh follows the acceptance; wait for its nickname messages.
  while (!(bob.Got("ENEMYNICK alice") && alice.Got("ENEMYNICK bob")) && inTime()) {
    bob.Poll(20);
    alice.Poll(0);
  }
  ASSERT_TRUE(bob.Got("CONNECTIONACCEPTED")) << bob.All();
  ASSERT_TRUE(alice.Got("ENEMYNICK bob")) << alice.All();
  ASSERT_TRUE(bob.Got("ENEMYNICK alice")) << bob.All();
  fred.Send("FOLLOW fred");
  while (!fred.Got("YOURNICK alice") && inTime()) fred.Poll(20);
  ASSERT_TRUE(fred.Got("CONNECTIONACCEPTED")) << fred.All();

  // Alice (player 0) shoots whenever she may; her pieces cross the board in
  // a quarter of a second and reach Bob's end.
  auto decided = [&] {
    return (alice.Got("YOUWON") || alice.Got("YOULOST")) && (bob.Got("YOUWON") || bob.Got("YOULOST")) &&
           (fred.Got("YOUWON") || fred.Got("YOULOST"));
  };
  int shots = 0;
  while (!decided() && inTime()) {
    alice.Send("SHOOT");
    ++shots;
    for (Player* p : {&alice, &bob, &fred}) p->Poll(p == &alice ? 20 : 0);
  }
  ASSERT_TRUE(decided()) << "after " << shots << " shots\nalice: " << alice.All();
  EXPECT_TRUE(alice.Got("YOUWON")) << alice.All();
  EXPECT_FALSE(alice.Got("YOULOST"));
  EXPECT_TRUE(bob.Got("YOULOST")) << bob.All();
  EXPECT_FALSE(bob.Got("YOUWON"));
  EXPECT_TRUE(fred.Got("YOUWON")) << fred.All();  // followers watch from player 0's side
  EXPECT_TRUE(alice.Got("PLAYSOUND 0\n"));
  EXPECT_TRUE(alice.Got("YOUNOSHOOT"));
  EXPECT_TRUE(bob.Got("PLAYSOUND 1\n"));
  EXPECT_TRUE(bob.Got("ENEMYNOSHOOT"));

  // Both ask for a new game; the next frame starts it.
  const size_t aliceFrom = alice.Count();
  const size_t bobFrom = bob.Count();
  const size_t fredFrom = fred.Count();
  alice.Send("NEWGAME");
  bob.Send("NEWGAME");
  auto restarted = [&] {
    return alice.IndexOf("NEWGAME", aliceFrom) != std::string::npos &&
           bob.IndexOf("NEWGAME", bobFrom) != std::string::npos &&
           fred.IndexOf("NEWGAME", fredFrom) != std::string::npos;
  };
  while (!restarted() && inTime())
    for (Player* p : {&alice, &bob, &fred}) p->Poll(p == &alice ? 20 : 0);
  ASSERT_TRUE(restarted()) << "alice: " << alice.All() << "\nbob: " << bob.All();
  EXPECT_NE(std::string::npos, alice.IndexOf("YOUNEWGAME", aliceFrom));
  EXPECT_NE(std::string::npos, bob.IndexOf("YOUNEWGAME", bobFrom));
  // The new game is running: a shot is accepted again.
  const size_t afterNewGame = alice.Count();
  alice.Send("SHOOT");
  while (alice.IndexOf("YOUNOSHOOT", afterNewGame) == std::string::npos && inTime()) alice.Poll(20);
  EXPECT_NE(std::string::npos, alice.IndexOf("YOUNOSHOOT", afterNewGame)) << alice.All();

  for (Player* p : {&alice, &bob, &fred}) EXPECT_EQ(0, p->malformed) << "datagram is not one text and one zero byte";
}
