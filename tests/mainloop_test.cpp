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
