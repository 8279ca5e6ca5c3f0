// The main loop: the "PING" probe, one datagram per pass, frame pacing, the
// tick counter's wrap, and how long a pass waits for a datagram.
#include <gtest/gtest.h>

#include "serverfixture.h"
#include "ticks.h"

using Texts = std::vector<std::string>;

class MainLoop : public serverfixture {};

TEST_F(MainLoop, PingFromAnyoneGetsPong) {
  StartServer();
  udpclient stranger;
  Deliver(stranger, "PING");
  Deliver(stranger, "PING 3");
  EXPECT_EQ((Texts{"PONG", "PONG"}), stranger.Texts());
  std::string bytes;
  Deliver(stranger, "PING");
  ASSERT_TRUE(stranger.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("PONG\0", 5), bytes);
}

TEST_F(MainLoop, LowerCaseAndUnknownKeywordsGetNothing) {
  StartServer();
  udpclient stranger;
  for (const char* text : {"ping", "PINGX", " PING", "HELLO", ""}) Deliver(stranger, text);
  EXPECT_EQ(Texts{}, stranger.Texts());
}

TEST_F(MainLoop, DatagramsWaitingTogetherAreHandledOnePerPass) {
  StartServer();
  udpclient stranger;
  for (int i = 0; i < 3; ++i) stranger.Send(port, "PING");
  SDL_Delay(20);  // all three are queued at the socket
  s->Iterate();
  EXPECT_EQ(Texts{"PONG"}, stranger.Texts());
  s->Iterate();
  s->Iterate();
  EXPECT_EQ((Texts{"PONG", "PONG"}), stranger.Texts());
  s->Iterate();
  EXPECT_EQ(Texts{}, stranger.Texts());
}

// A burst queued at once is read one datagram per pass, in the order it came,
// with the ping cycle and the due frames of each pass between two datagrams.
TEST_F(MainLoop, BurstIsReadInOrderWithFramesAndPingsBetweenPasses) {
  StartServer("gametime=5\ntimeupdaterate=1\npingtimerate=1000\n");
  udpclient alice, bob;
  SeatPlayer(0, alice, "alice");
  SeatPlayer(1, bob, "bob");
  s->Iterate();  // the first frame, due at once
  alice.Texts(30, true);
  for (const char* line : {"CHAT one", "CHAT two", "CHAT three", "CHAT four", "CHAT five"})
    alice.Send(port, line);
  SDL_Delay(20);  // all five are queued at the socket
  for (int pass = 0; pass < 5; ++pass) {
    ticks::Advance(50);  // five frames and half a ping period per pass
    s->Iterate();
  }
  // Frame f reports 30000 - f on every second frame, from frame 2; pass k
  // runs frames 5k - 3 to 5k + 1. Pings come every 100 ms: passes 2 and 4.
  auto timeleft = [&](int frame) { return "TIMELEFT " + std::to_string(30000 - frame) + " 1"; };
  Texts expected = {"CHAT <alice> one", timeleft(2), timeleft(4), timeleft(6),
                    "PING 1", "CHAT <alice> two", timeleft(8), timeleft(10),
                    "CHAT <alice> three", timeleft(12), timeleft(14), timeleft(16),
                    "PING 2", "CHAT <alice> four", timeleft(18), timeleft(20),
                    "CHAT <alice> five", timeleft(22), timeleft(24), timeleft(26)};
  Texts got;
  for (const std::string& t : alice.Texts(30, true))
    if (t.rfind("CHAT", 0) == 0 || t.rfind("TIMELEFT", 0) == 0 || t.rfind("PING ", 0) == 0)
      got.push_back(t);
  EXPECT_EQ(expected, got) << Join(got);
}

// How long a pass may wait for a datagram: until the nearest duty of the loop
// has work, not at all right after a datagram, and for ever with nothing to do.
class WaitTimeout : public serverfixture {
 protected:
  // The time-out of the wait of one pass that finds no datagram.
  Uint32 WaitOfOnePass() {
    recordedWaits.clear();
    s->Iterate();
    EXPECT_EQ(1u, recordedWaits.size());
    return recordedWaits.empty() ? 0 : recordedWaits.back();
  }
};

TEST_F(WaitTimeout, NobodyAndNoAnnouncementWaitsWithoutDeadline) {
  StartServer("gametime=5\n");
  ticks::Advance(1000);
  EXPECT_EQ(kNoDeadline, WaitOfOnePass());
  EXPECT_EQ(kNoDeadline, WaitOfOnePass());
}

TEST_F(WaitTimeout, NoWaitRightAfterADatagram) {
  StartServer("gametime=5\n");
  udpclient stranger;
  stranger.Send(port, "PING");
  SDL_Delay(20);
  recordedWaits.clear();
  s->Iterate();  // waits (no datagram in the pass before), then reads the PING
  s->Iterate();  // reads nothing, without waiting first
  s->Iterate();  // waits again
  EXPECT_EQ((std::vector<Uint32>{kNoDeadline, kNoDeadline}), recordedWaits);
  EXPECT_EQ(Texts{"PONG"}, stranger.Texts());
}

TEST_F(WaitTimeout, OneClientWaitsForTheNextPingCycle) {
  StartServer("gametime=5\n");
  udpclient alice;
  SeatPlayer(0, alice, "alice");
  ticks::Advance(30);
  EXPECT_EQ(70u, WaitOfOnePass());
  ticks::Advance(70);
  EXPECT_EQ(0u, WaitOfOnePass());  // due now: the cycle runs in this pass ...
  EXPECT_EQ(100u, WaitOfOnePass());  // ... and the next is a full period away
}

TEST_F(WaitTimeout, TwoPlayersWaitForTheNextFrame) {
  for (Uint32 start : {kStartTicks, 0xFFFFFFFFu - 4}) {  // also across the wrap
    SCOPED_TRACE(start);
    StartServer("gametime=5\n", start);
    udpclient alice, bob;
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    EXPECT_EQ(0u, WaitOfOnePass());  // the first frame is due at once
    ticks::Advance(4);
    EXPECT_EQ(6u, WaitOfOnePass());
    ticks::Advance(20);  // two frames late: caught up in this pass
    EXPECT_EQ(0u, WaitOfOnePass());
    EXPECT_EQ(6u, WaitOfOnePass());
    s.reset();
  }
}

TEST_F(WaitTimeout, TheNearestOfSeveralDeadlinesWins) {
  udpclient metaserver;
  setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(metaserver.Port())).c_str(), 1);
  StartServer("gametime=5\ncontactmetaserver=1\n");
  unsetenv("TESSARIN_METASERVER");
  udpclient alice;
  SeatPlayer(0, alice, "alice");
  // The ping cycle, 100 ms away, is nearer than the announcement.
  EXPECT_EQ(100u, WaitOfOnePass());
  // 10 ms before the announcement's moment the ping cycle has just run: the
  // announcement, due 1 ms after its moment, is nearer.
  ticks::Advance(600000 - 10);
  s->lastping = ticks::Now();
  EXPECT_EQ(11u, WaitOfOnePass());
  // With nobody seated only the announcement is left.
  s->players[0].free = true;
  EXPECT_EQ(11u, WaitOfOnePass());
}

// Frames are counted by the no-shot counter, which every frame of a running
// game raises by one (nobody shoots in these tests, and a game of five
// minutes is not near its end).
class FramePacing : public serverfixture {
 protected:
  udpclient alice, bob;
  int FramesRun() const { return s->noshoot; }
};

// Both clocks: an ordinary start, and one just before the 32-bit tick counter
// wraps, so that the deadlines below lie on both sides of the wrap.
const Uint32 kPacingStarts[] = {kStartTicks, 0xFFFFFFFFu - 20};

TEST_F(FramePacing, StallIsCaughtUpFrameByFrame) {
  for (Uint32 start : kPacingStarts) {
    SCOPED_TRACE(start);
    StartServer("gametime=5\n", start);
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    s->Iterate();  // the first frame is due at once
    EXPECT_EQ(1, FramesRun());
    s->Iterate();
    EXPECT_EQ(1, FramesRun());
    ticks::Advance(55);  // deadlines +10 .. +50 have passed, +60 has not
    s->Iterate();
    EXPECT_EQ(6, FramesRun());
    ticks::Advance(5);
    s->Iterate();
    EXPECT_EQ(7, FramesRun());
    for (int i = 0; i < 30; ++i) {
      ticks::Advance(10);
      s->Iterate();
      EXPECT_EQ(8 + i, FramesRun());
    }
    ticks::Advance(5);  // halfway to the next frame
    s->Iterate();
    EXPECT_EQ(37, FramesRun());
    ticks::Advance(55);  // from halfway, six deadlines pass
    s->Iterate();
    EXPECT_EQ(37 + 6, FramesRun());
    s.reset();
  }
}

TEST_F(FramePacing, NoFrameWithOnePlayerAndNoBurstWhenTheSecondJoins) {
  for (Uint32 start : kPacingStarts) {
    SCOPED_TRACE(start);
    StartServer("gametime=5\n", start);
    Deliver(alice, "CONNECT alice");
    for (int second = 0; second < 60; ++second) {
      ticks::Advance(1000);
      s->players[0].pinged();  // alice keeps answering
      s->Iterate();
    }
    EXPECT_EQ(0, FramesRun());
    EXPECT_EQ(30000, s->gametime);
    EXPECT_EQ(start, s->nextupdate);  // left where it was

    Deliver(bob, "CONNECT bob");
    s->RunDueFrames();
    EXPECT_EQ(1, FramesRun());  // one frame, not the six thousand missed
    for (int i = 0; i < 5; ++i) {
      ticks::Advance(10);
      s->RunDueFrames();
    }
    EXPECT_EQ(6, FramesRun());
    s.reset();
  }
}
