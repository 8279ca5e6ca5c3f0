// Replies to senders that hold no slot ("PONG", "CONNECTIONDENIED ...") are
// bounded per source address and overall, so that nobody can aim the server's
// answers at a third party by forging a source address. The datagrams below
// come from addresses outside this machine: they are handed to the dispatch
// directly, and the send capture holds every reply back, so nothing leaves.
#include <gtest/gtest.h>

#include <string>

#include "sendcapture.h"
#include "serverfixture.h"
#include "ticks.h"

namespace {

// Documentation ranges: no real host answers there.
const Uint32 kForged = 0xCB007105;  // 203.0.113.5
const Uint32 kOther = 0xC6336407;   // 198.51.100.7

}  // namespace

class ReplyLimit : public serverfixture {
 protected:
  void SetUp() override {
    StartServer("gametime=5\n");
    sendcapture::Start(false);
  }

  // Hands the server one datagram from `from`; its replies are only recorded.
  void From(const IPaddress& from, const std::string& text) {
    ASSERT_TRUE(sendcapture::Holding()) << "a reply could leave the machine";
    s->Dispatch(reinterpret_cast<const Uint8*>(text.c_str()), static_cast<int>(text.size() + 1), from);
  }
  size_t RepliesTo(const IPaddress& to) { return sendcapture::TextsTo(to).size(); }
};

TEST_F(ReplyLimit, BurstFromOneAddressGetsTheBucketThenTheRefillRate) {
  IPaddress victim = AddressOf(kForged, 4000);
  for (int i = 0; i < 1000; ++i) From(victim, "PING");
  EXPECT_EQ(size_t{kRepliesPerAddressBurst}, RepliesTo(victim));
  // A second later the bucket holds ten tokens again, and no more.
  ticks::Advance(1000);
  for (int i = 0; i < 1000; ++i) From(victim, "PING");
  EXPECT_EQ(size_t{2 * kRepliesPerAddressBurst}, RepliesTo(victim));
  // Then one token every 100 ms.
  for (int step = 0; step < 10; ++step) {
    ticks::Advance(100);
    From(victim, "PING");
    From(victim, "PING");
  }
  EXPECT_EQ(size_t{3 * kRepliesPerAddressBurst}, RepliesTo(victim));
  for (const std::string& text : sendcapture::TextsTo(victim)) EXPECT_EQ("PONG", text);
}

TEST_F(ReplyLimit, OtherPortsOfTheAddressShareItsBucketAndOtherAddressesAreAnswered) {
  for (Uint16 port = 1; port <= 100; ++port) From(AddressOf(kForged, port), "PING");
  size_t toForged = 0;
  for (const sentdatagram& d : sendcapture::Sent())
    if (SDLNet_Read32(const_cast<Uint32*>(&d.to.host)) == kForged) ++toForged;
  EXPECT_EQ(size_t{kRepliesPerAddressBurst}, toForged);
  IPaddress other = AddressOf(kOther, 5000);
  From(other, "PING");
  EXPECT_EQ((std::vector<std::string>{"PONG"}), sendcapture::TextsTo(other));
}

TEST_F(ReplyLimit, RefusalsAreLimitedLikePongs) {
  IPaddress victim = AddressOf(kForged, 4000);
  for (int i = 0; i < 50; ++i) From(victim, "FOLLOW eve");
  EXPECT_EQ(size_t{kRepliesPerAddressBurst}, RepliesTo(victim));
  EXPECT_EQ("CONNECTIONDENIED No followers!", sendcapture::TextsTo(victim).at(0));
}

TEST_F(ReplyLimit, SeatedClientsAreNeverLimitedAndAcceptanceTakesNoToken) {
  IPaddress alice = AddressOf(kForged, 4000);
  for (int i = 0; i < kRepliesPerAddressBurst + 5; ++i) From(AddressOf(kForged, 4001), "PING");
  // The address's bucket is empty; a CONNECT from it is still accepted.
  From(alice, "CONNECT alice");
  ASSERT_EQ(0, s->RecognizePlayer(alice));
  EXPECT_EQ((std::vector<std::string>{"CONNECTIONACCEPTED", "YOUAREALONE"}), sendcapture::TextsTo(alice));
  for (int i = 0; i < 100; ++i) From(alice, "PING");
  EXPECT_EQ(size_t{2 + 100}, RepliesTo(alice));
  // A seated player that asks again is told so, however often.
  for (int i = 0; i < 20; ++i) From(alice, "CONNECT alice");
  EXPECT_EQ(size_t{2 + 100 + 20}, RepliesTo(alice));
}

TEST_F(ReplyLimit, OverallCapHoldsAcrossManyAddresses) {
  for (Uint32 k = 0; k < 3 * kRepliesPerSecond; ++k) From(AddressOf(0x0A000000 + k, 7), "PING");
  EXPECT_EQ(size_t{kRepliesPerSecond}, sendcapture::Sent().size());
  ticks::Advance(500);  // half a second refills half of the shared bucket
  for (Uint32 k = 0; k < 3 * kRepliesPerSecond; ++k) From(AddressOf(0x0B000000 + k, 7), "PING");
  EXPECT_EQ(size_t{kRepliesPerSecond + kRepliesPerSecond / 2}, sendcapture::Sent().size());
}

TEST_F(ReplyLimit, LoopbackSourcesAreNotLimited) {
  IPaddress local = AddressOf(0x7F000009, 4000);  // 127.0.0.9
  for (int i = 0; i < 1000; ++i) From(local, "PING");
  EXPECT_EQ(size_t{1000}, RepliesTo(local));
}

// What a forged source address gets back: a figure for the developers' guide, and a
// bound that keeps it small.
TEST_F(ReplyLimit, ReflectionAtTenThousandRequestsASecond) {
  IPaddress victim = AddressOf(kForged, 4000);
  const std::string kRequests[] = {"PING", "FOLLOW eve"};
  for (const std::string& request : kRequests) {
    sendcapture::Start(false);
    size_t in = 0, out = 0;
    for (int ms = 0; ms < 1000; ++ms) {
      for (int i = 0; i < 10; ++i) {
        From(victim, request);
        in += request.size() + 1;
      }
      ticks::Advance(1);
    }
    for (const sentdatagram& d : sendcapture::Sent()) out += d.bytes.size();
    printf("[reflection] \"%s\" at 10000/s for 1 s: %zu bytes in, %zu bytes out (%.4f per byte), %zu replies\n",
           request.c_str(), in, out, static_cast<double>(out) / in, sendcapture::Sent().size());
    EXPECT_LE(sendcapture::Sent().size(), size_t{2 * kRepliesPerAddressBurst + 1});
    ticks::Advance(10000);  // a fresh bucket for the next request
  }
}

// The metaserver delists a server that misses its PINGs: however many strangers
// spend the replies, PINGs from the metaserver's host (any port) are answered,
// of its datagrams only PINGs and its challenges (tests/listchallenge_test.cpp),
// and only while the server announces itself there.
TEST_F(ReplyLimit, MetaserverPingsAreAnsweredWhateverTheFlood) {
  const Uint32 kMetaserver = 0xC0000201;  // 192.0.2.1, a documentation address
  s->metaaddress = AddressOf(kMetaserver, kMetaserverPort);
  s->metaresolved = true;
  s->Config.contactmetaserver = 1;
  for (Uint32 k = 0; k < 2 * kRepliesPerSecond; ++k) From(AddressOf(0x0A000000 + k, 7), "PING");
  ASSERT_EQ(size_t{kRepliesPerSecond}, sendcapture::Sent().size());  // nothing left for strangers
  IPaddress metaserver = AddressOf(kMetaserver, 40000);
  for (int i = 0; i < 50; ++i) From(metaserver, "PING");
  EXPECT_EQ(std::vector<std::string>(50, "PONG"), sendcapture::TextsTo(metaserver));
  From(metaserver, "FOLLOW eve");  // a refusal is limited like any other
  EXPECT_EQ(size_t{50}, RepliesTo(metaserver));
  s->Config.contactmetaserver = 0;
  From(metaserver, "PING");
  EXPECT_EQ(size_t{50}, RepliesTo(metaserver));
}
