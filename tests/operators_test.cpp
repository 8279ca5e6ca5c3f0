// What operators see: the service manager's notify messages (readiness, the
// one-line status, the watchdog's beat) and the event lines of the log.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notifymanager.h"
#include "sendcapture.h"
#include "serverfixture.h"
#include "ticks.h"

namespace {

using Messages = std::vector<std::string>;

}  // namespace

class Notify : public serverfixture {
 protected:
  notifymanager systemd;

  void StartManaged(const std::string& config) {
    ASSERT_GE(systemd.fd, 0);
    setenv("NOTIFY_SOCKET", systemd.path.c_str(), 1);
    setenv("WATCHDOG_USEC", "2000000", 1);  // beats every second
    StartServer(config);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
  // One pass after the clock moved by `ms`; the wait it would have made.
  Uint32 PassAfter(Uint32 ms) {
    ticks::Advance(ms);
    recordedWaits.clear();
    s->Iterate();
    return recordedWaits.empty() ? 0 : recordedWaits.back();
  }
};

TEST_F(Notify, ReadyThenWatchdogAtHalfTheIntervalAlsoWithNobodyConnected) {
  StartManaged("gametime=5\n");
  EXPECT_EQ((Messages{"READY=1\nMAINPID=" + std::to_string(getpid()) + "\nSTATUS=waiting: no players"}),
            systemd.Messages());
  EXPECT_EQ(1000u, PassAfter(0));  // the watchdog is the only deadline
  EXPECT_EQ(1u, PassAfter(999));
  EXPECT_EQ(Messages{}, systemd.Messages());
  EXPECT_EQ(0u, PassAfter(1));  // due: no wait, and the beat goes out in this pass
  EXPECT_EQ(Messages{"WATCHDOG=1"}, systemd.Messages());
  EXPECT_EQ(1000u, PassAfter(0));
  PassAfter(1000);
  EXPECT_EQ(Messages{"WATCHDOG=1"}, systemd.Messages());
}

TEST_F(Notify, StatusLineWhenAPlayerJoinsAndWhenTheGameEnds) {
  StartManaged("gametime=5\n");
  systemd.Messages();
  udpclient alice, bob;
  Deliver(alice, "CONNECT alice");
  PassAfter(500);
  EXPECT_EQ(Messages{}, systemd.Messages());  // at most one status a second
  PassAfter(500);
  EXPECT_EQ((Messages{"WATCHDOG=1", "STATUS=waiting: 1 player (alice)"}), systemd.Messages());
  Deliver(bob, "CONNECT bob");
  s->players[0].score = 300;
  PassAfter(1000);
  EXPECT_EQ((Messages{"WATCHDOG=1", "STATUS=2 players (alice 300, bob 0), 0 followers, 4:59 left"}),
            systemd.Messages());
  s->gametime = 1;  // the next frame ends the game: alice leads
  s->players[0].pinged();
  s->players[1].pinged();
  PassAfter(1000);
  EXPECT_EQ((Messages{"WATCHDOG=1", "STATUS=2 players (alice 300, bob 0), 0 followers, alice won"}),
            systemd.Messages());
}

TEST_F(Notify, NothingWithoutNotifySocket) {
  ASSERT_GE(systemd.fd, 0);
  unsetenv("NOTIFY_SOCKET");
  setenv("WATCHDOG_USEC", "2000000", 1);
  StartServer("gametime=5\n");
  unsetenv("WATCHDOG_USEC");
  udpclient alice;
  Deliver(alice, "CONNECT alice");
  for (int i = 0; i < 5; ++i) PassAfter(1000);
  EXPECT_EQ(Messages{}, systemd.Messages());
  EXPECT_EQ(nullptr, s->supervisors[0]);
}

// Event lines, read from a file in place of standard error.
class EventLines : public serverfixture {
 protected:
  FILE* log = nullptr;

  void Start(const std::string& config) {
    StartServer(config);
    log = tmpfile();
    s->events.enabled = true;
    s->events.stamped = false;
    s->events.out = log;
  }
  void TearDown() override {
    serverfixture::TearDown();
    if (log != nullptr) fclose(log);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    rewind(log);
    char line[600];
    while (fgets(line, sizeof line, log) != nullptr) lines.emplace_back(line);
    return lines;
  }
  static std::string From(const udpclient& c) { return "127.0.0.1:" + std::to_string(c.Port()); }
};

TEST_F(EventLines, JoinsAndTimeOuts) {
  Start("gametime=5\nfollowers=1\ntimeout=500\n");
  udpclient alice, bob, eve;
  ConnectPlayers(alice, bob);
  Deliver(eve, "FOLLOW eve");
  for (int i = 0; i < 6; ++i) {
    ticks::Advance(100);
    s->players[1].pinged();
    s->PingCycle();
  }
  for (int i = 0; i < 6; ++i) {
    ticks::Advance(100);
    s->PingCycle();
  }
  EXPECT_EQ((std::vector<std::string>{
                "player 0 joined: alice from " + From(alice) + "\n",
                "player 1 joined: bob from " + From(bob) + "\n",
                "follower 0 joined: eve from " + From(eve) + "\n",
                "player 0 left: alice (no answer for 500 ms)\n",
                "follower 0 left: eve (no answer for 500 ms)\n",
                "player 1 left: bob (no answer for 500 ms)\n",
                "new game: the last player timed out\n",
            }),
            Lines());
}

TEST_F(EventLines, EachResultWithItsCause) {
  struct example {
    const char* what;
    std::string line;
  };
  const example examples[] = {
      {"time", "result: alice won 300 : 100 against bob (lines 2 : 1), time up\n"},
      {"home", "result: bob won 100 : 300 against alice (lines 1 : 2), a cell settled in alice's home rows\n"},
      {"far", "result: alice won 300 : 100 against bob (lines 2 : 1), a piece of alice reached row 4\n"},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    Start("gametime=5\n");
    udpclient alice, bob;
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    s->players[0].score = 300, s->players[0].lines = 2;
    s->players[1].score = 100, s->players[1].lines = 1;
    std::string what = e.what;
    if (what == "time") s->gametime = 1;
    if (what == "home") s->blocks[26][4] = 3;  // a cell in player 0's home rows
    if (what == "far") Put(0, 1, 7, 5, 3, 0)->SetSpeed(1000, -1);  // a square, its top at row 4
    Frames(3);  // the game stands still once decided: one line
    EXPECT_EQ(std::vector<std::string>{e.line}, Lines());
    serverfixture::TearDown();
    fclose(log);
    log = nullptr;
  }
}

// Refused requests and replies held back by the rate limit are counted and
// summed up once a minute; junk is not logged at all.
TEST_F(EventLines, FloodMakesOneSummaryLineAMinute) {
  Start("gametime=5\n");
  udpclient alice, bob;
  ConnectPlayers(alice, bob);
  Lines();
  IPaddress forged = AddressOf(0xCB007105, 4000);  // 203.0.113.5, a documentation address
  sendcapture::Start(false);  // nothing may leave the machine
  auto from = [&](const IPaddress& a, const std::string& text) {
    ASSERT_TRUE(sendcapture::Holding());
    s->Dispatch(reinterpret_cast<const Uint8*>(text.c_str()), static_cast<int>(text.size() + 1), a);
  };
  for (int i = 0; i < 400; ++i) from(forged, "CONNECT carl");
  for (int i = 0; i < 100; ++i) from(forged, "CONNECT");
  for (int i = 0; i < 1000; ++i) from(forged, std::string("junk ") + std::to_string(i));
  for (int i = 0; i < 100; ++i) from(forged, "PING");
  s->Iterate();
  EXPECT_EQ(2u, Lines().size());  // the two joins, nothing more yet
  ticks::Advance(59999);
  s->players[0].pinged(), s->players[1].pinged();
  s->Iterate();
  EXPECT_EQ(2u, Lines().size());
  ticks::Advance(1);
  s->Iterate();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("500 connection requests refused in the last minute: 500 full; 590 replies not sent (rate limit)\n",
            lines[2]);
}
