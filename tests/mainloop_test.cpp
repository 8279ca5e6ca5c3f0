// The main loop: the "PING" probe, one datagram per pass, frame pacing and the
// tick counter's wrap.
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
