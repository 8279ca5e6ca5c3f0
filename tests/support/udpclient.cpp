#include "udpclient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

// Sent by a client to itself; no server sends it (it is no text).
const std::string kFence("\x01" "fence");
// How long the fence may take to come back at the most.
const int kFenceWaitMs = 2000;

}  // namespace

std::vector<std::string> udpclient::Texts(int quietMs, bool keepPings) const {
  std::vector<std::string> texts;
  auto take = [&](const std::string& bytes) {
    EXPECT_TRUE(IsOneText(bytes)) << "datagram is not one text and one zero byte: " << bytes;
    std::string text = TextOf(bytes);
    if (keepPings || !IsPing(text)) texts.push_back(text);
  };
  std::string bytes;
  // What the server sent before this call is in the kernel already, but on
  // a busy machine the kernel may hand it over tens of milliseconds late
  // (its network work deferred to a thread of its own). A datagram this
  // client sends itself now goes the same way behind it: read until that
  // one is back, then until the line is quiet, for what comes later.
  int fromPort = 0;
  bool fenced = SendRaw(Port(), kFence);
  while (fenced && ReceiveRaw(&bytes, kFenceWaitMs, &fromPort)) {
    if (fromPort == Port() && bytes == kFence) break;
    take(bytes);
  }
  while (ReceiveRaw(&bytes, quietMs)) take(bytes);
  return texts;
}

IPaddress udpclient::Address() const { return AddressOf(INADDR_LOOPBACK, static_cast<Uint16>(Port())); }
