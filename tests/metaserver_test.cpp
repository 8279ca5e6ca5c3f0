// The announcement to the metaserver: its exact bytes, when it is sent (at
// start-up, on its timer, on a player's acceptance and time-out), and that a
// server told not to announce, or unable to resolve the metaserver, sends
// nothing. The metaserver is a loopback socket of the test.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "serverfixture.h"
#include "ticks.h"

namespace {

// A UDP socket standing in for the metaserver.
class listener {
 public:
  explicit listener(Uint32 host = INADDR_LOOPBACK) {
    socket.Open(udpsocket::kBufferBytes, host);
    port = socket.Port();
  }

  // One datagram and the port it came from; false when none came in time.
  bool Receive(std::string* bytes, int* fromPort, int timeoutMs = 500) const {
    return socket.ReceiveRaw(bytes, timeoutMs, fromPort);
  }

  // How many datagrams arrive until the line is quiet.
  int Count(int quietMs = 30) const { return static_cast<int>(socket.Drain(quietMs).size()); }

  int port = 0;

 private:
  udpsocket socket;
};

const char kSettings[] =
    "dedicated=1\nlightning=0\ngametime=5\nfollowers=1\ninfoline=Friday league\ncontactmetaserver=1\n";

std::string Listme(const std::string& numbers, const std::string& infoline) {
  return "LISTME " + numbers + " \x01" "1.3.2\x01" + infoline + "\x01" + std::string(1, '\0');
}

}  // namespace

class Metaserver : public serverfixture {
 protected:
  listener meta;

  void PointAt(const std::string& where) { setenv("TESSARIN_METASERVER", where.c_str(), 1); }
  void PointAtListener() { PointAt("127.0.0.1:" + std::to_string(meta.port)); }

  void TearDown() override {
    unsetenv("TESSARIN_METASERVER");
    serverfixture::TearDown();
  }

  // The next announcement, checked to come from the game's own port.
  std::string Next() {
    std::string bytes;
    int from = 0;
    if (!meta.Receive(&bytes, &from)) return "(nothing)";
    EXPECT_EQ(port, from) << "announcements leave from the game socket";
    return bytes;
  }
};

TEST_F(Metaserver, AnnouncementOfTheExampleIsThirtyNineBytes) {
  PointAtListener();
  StartServer(kSettings);
  EXPECT_TRUE(s->metaresolved);
  EXPECT_EQ(Listme("1 0 5 0 1", "Friday league"), Next());  // at start-up, nobody there yet

  udpclient alice;
  Deliver(alice, "CONNECT alice");
  std::string announced = Next();
  EXPECT_EQ(39u, announced.size());
  EXPECT_EQ(std::string("LISTME 1 0 5 1 1 \x01" "1.3.2\x01" "Friday league\x01\0", 39), announced);
  EXPECT_EQ(0, meta.Count());
}

TEST_F(Metaserver, DefaultsAnnounceBadConfigAndMinusOneMinutes) {
  PointAtListener();
  StartServer("contactmetaserver=1\nlightning=1\n");
  EXPECT_EQ(Listme("0 1 -1 0 0", "BadConfig"), Next());
}

TEST_F(Metaserver, PlayerCountFollowsAcceptanceAndTimeOut) {
  PointAtListener();
  StartServer(kSettings);
  Next();
  udpclient alice, bob;
  Deliver(alice, "CONNECT alice");
  EXPECT_EQ(Listme("1 0 5 1 1", "Friday league"), Next());
  Deliver(bob, "CONNECT bob");
  EXPECT_EQ(Listme("1 0 5 2 1", "Friday league"), Next());
  // Only bob keeps answering; alice falls silent and is dropped.
  ticks::Advance(4000);
  s->players[1].pinged();
  ticks::Advance(1000);
  s->PingCycle();
  EXPECT_TRUE(s->players[0].free);
  EXPECT_EQ(Listme("1 0 5 1 1", "Friday league"), Next());
  EXPECT_EQ(0, meta.Count());
}

TEST_F(Metaserver, NothingIsSentWhenAnnouncingIsOff) {
  PointAtListener();
  StartServer("dedicated=1\ngametime=5\ncontactmetaserver=0\n");
  EXPECT_FALSE(s->metaresolved);
  udpclient alice;
  Deliver(alice, "CONNECT alice");
  ticks::Advance(600001);
  s->AnnounceWhenDue();
  ticks::Advance(60000);
  s->AnnounceWhenDue();
  EXPECT_EQ(0, meta.Count(100));
}

TEST_F(Metaserver, UnresolvableNameMeansNoAnnouncementAtAll) {
  // Bound to every address, so that even a broadcast would show up here.
  listener anywhere(INADDR_ANY);
  PointAt("nosuchhost.invalid:" + std::to_string(anywhere.port));
  StartServer(kSettings);
  EXPECT_FALSE(s->metaresolved);
  udpclient alice;
  Deliver(alice, "CONNECT alice");
  for (int i = 0; i < 3; ++i) {
    ticks::Advance(600001);
    s->AnnounceWhenDue();
  }
  s->ContactMetaserver();
  EXPECT_EQ(0, anywhere.Count(100));
}

TEST_F(Metaserver, HostWithoutPortUsesTheMetaserverPort) {
  PointAt("127.0.0.1");
  StartServer("contactmetaserver=1\n");
  EXPECT_TRUE(s->metaresolved);
  EXPECT_EQ(0x7F000001u, SDLNet_Read32(&s->metaaddress.host));
  EXPECT_EQ(8855, SDLNet_Read16(&s->metaaddress.port));
}

TEST_F(Metaserver, BuiltInHostIsThisMachine) {
  unsetenv("TESSARIN_METASERVER");
  StartServer("contactmetaserver=1\n");
  EXPECT_TRUE(s->metaresolved);
  EXPECT_EQ(127u, SDLNet_Read32(&s->metaaddress.host) >> 24);
  EXPECT_EQ(8855, SDLNet_Read16(&s->metaaddress.port));
}

// First announcement of the timer 600000 ms after start-up, strictly after the
// deadline, then every 60000 ms; the same when the tick counter wraps on the
// way. Start points: an ordinary one, just before the wrap, and one where the
// wrap falls between the first and the second periodic announcement.
TEST_F(Metaserver, PeriodicAnnouncementsKeepTheirPaceAcrossTheTickWrap) {
  for (Uint32 start : {Uint32{1000000}, Uint32{0xFFFFFFFFu - 1000}, Uint32{0xFFFFFFFFu - 630000}}) {
    SCOPED_TRACE(start);
    PointAtListener();
    StartServer(kSettings, start);
    Next();  // the start-up announcement
    auto due = [&] {
      s->AnnounceWhenDue();
      return meta.Count(20);
    };
    EXPECT_EQ(0, due());
    ticks::Advance(1);
    EXPECT_EQ(0, due());
    ticks::Advance(599999);  // exactly the deadline: not yet
    EXPECT_EQ(0, due());
    ticks::Advance(1);
    EXPECT_EQ(1, due());
    EXPECT_EQ(0, due());
    ticks::Advance(59999);  // the next deadline, again exactly
    EXPECT_EQ(0, due());
    ticks::Advance(1);
    EXPECT_EQ(1, due());
    ticks::Advance(59998);
    EXPECT_EQ(0, due());
    s.reset();
  }
}

TEST_F(Metaserver, ServerThatFellBehindCatchesUpOneAnnouncementPerPass) {
  PointAtListener();
  StartServer(kSettings);
  Next();
  ticks::Advance(600000 + 3 * 60000 + 1);  // four deadlines have passed
  for (int pass = 0; pass < 4; ++pass) {
    s->AnnounceWhenDue();
    EXPECT_EQ(Listme("1 0 5 0 1", "Friday league"), Next()) << pass;
  }
  s->AnnounceWhenDue();
  EXPECT_EQ(0, meta.Count());
}
