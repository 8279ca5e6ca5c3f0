// The metaserver's challenge ("LISTCHALLENGE " TOKEN, padded with zero bytes)
// and the server's answer ("LISTRESPONSE " TOKEN " " and the announcement's
// fields): who gets an answer, its exact bytes, and that nothing the
// metaserver's host is answered outside the strangers' bound ever carries
// more bytes than it came with.
//
// The first tests use real sockets: the metaserver is a loopback socket of
// the test on 127.0.0.1, challenges come from other sockets there (any port
// counts) and from 127.0.0.2 (another host). Loopback sources pass the
// strangers' bound freely, so the bound itself is shown with datagrams from
// documentation addresses handed to the dispatch, with every reply held back.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sendcapture.h"
#include "serverfixture.h"
#include "ticks.h"

namespace {

const char kSettings[] = "dedicated=1\nlightning=0\ngametime=5\nfollowers=1\ninfoline=Friday league\n";

const Uint32 kOtherLoopbackHost = 0x7F000002;  // 127.0.0.2

// The metaserver's tokens are 44 digits: 12 of its clock, 32 of a MAC.
const std::string kToken = "0123456789ab0123456789abcdef0123456789abcdef";
const std::string kLongestToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `text`, its zero byte, then zero bytes up to `bytes` in all.
std::string Padded(const std::string& text, size_t bytes = 128) {
  std::string datagram = text + std::string(1, '\0');
  if (datagram.size() < bytes) datagram.resize(bytes, '\0');
  return datagram;
}

std::string Challenge(const std::string& token, size_t bytes = 128) {
  return Padded("LISTCHALLENGE " + token, bytes);
}

// The fields of kSettings' announcement with `numbers` (dedicated,
// lightning, game time, players, followers).
std::string Fields(const std::string& numbers = "1 0 5 0 1") {
  return numbers + " \x01" "1.3.2\x01" "Friday league\x01";
}

std::string Answer(const std::string& token, const std::string& numbers = "1 0 5 0 1") {
  return "LISTRESPONSE " + token + " " + Fields(numbers) + std::string(1, '\0');
}

// A UDP socket standing in for the metaserver's announcement port.
class listener {
 public:
  listener() {
    socket.Open(udpsocket::kBufferBytes, INADDR_LOOPBACK);
    port = socket.Port();
  }
  bool Receive(std::string* bytes) const { return socket.ReceiveRaw(bytes, 500); }
  int port = 0;

 private:
  udpsocket socket;
};

}  // namespace

class ListChallenge : public serverfixture {
 protected:
  listener meta;

  void TearDown() override {
    unsetenv("TESSARIN_METASERVER");
    serverfixture::TearDown();
  }

  // A server with kSettings that announces itself to `meta` on 127.0.0.1 or not.
  void Start(bool announce) {
    setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(meta.port)).c_str(), 1);
    StartServer(std::string(kSettings) + (announce ? "contactmetaserver=1\n" : "contactmetaserver=0\n"));
    if (!announce) return;
    std::string startUp;
    ASSERT_TRUE(meta.Receive(&startUp)) << "no announcement at start-up";
  }

  // What `from` gets back for `datagram`: all of it, raw, checked to come
  // from the game's socket.
  std::vector<std::string> Exchange(const udpsocket& from, const std::string& datagram) {
    DeliverRaw(from, datagram);
    std::vector<std::string> replies;
    std::string bytes;
    int fromPort = 0;
    // The handler has sent before the dispatch returns: a short wait shows
    // that nothing came.
    while (from.ReceiveRaw(&bytes, 50, &fromPort)) {
      EXPECT_EQ(port, fromPort) << "replies leave from the game socket";
      replies.push_back(bytes);
    }
    return replies;
  }
};

// Each datagram alone, sent to a fresh server: what comes back, byte for byte.
TEST_F(ListChallenge, WhatEachDatagramGetsBack) {
  struct exchange {
    const char* what;
    bool announce;       // contactmetaserver=1
    bool fromOtherHost;  // 127.0.0.2 instead of the metaserver's 127.0.0.1
    std::string datagram;
    std::string reply;   // empty: nothing at all
  };
  const std::string kAnswerOfFourDigits = Answer("ab12");
  const exchange kExchanges[] = {
      {"the metaserver's challenge", true, false, Challenge(kToken), Answer(kToken)},
      {"a one-digit token", true, false, Challenge("0"), Answer("0")},
      {"a 64-digit token", true, false, Challenge(kLongestToken), Answer(kLongestToken)},
      {"fields after the token", true, false, Padded("LISTCHALLENGE ab12 7 \x01x"), kAnswerOfFourDigits},
      {"padded to the answer's length", true, false, Challenge("ab12", kAnswerOfFourDigits.size()),
       kAnswerOfFourDigits},
      {"one byte shorter than the answer", true, false, Challenge("ab12", kAnswerOfFourDigits.size() - 1), ""},
      {"the text without padding", true, false, Padded("LISTCHALLENGE " + kToken, 0), ""},
      {"from another host", true, true, Challenge(kToken), ""},
      {"while the server does not announce itself", false, false, Challenge(kToken), ""},
      {"no token", true, false, Padded("LISTCHALLENGE"), ""},
      {"an empty token", true, false, Padded("LISTCHALLENGE "), ""},
      {"an empty token, then a field", true, false, Padded("LISTCHALLENGE  ab12"), ""},
      {"65 digits", true, false, Challenge(kLongestToken + "0"), ""},
      {"upper-case digits", true, false, Challenge("AB12"), ""},
      {"a letter beyond f", true, false, Challenge("ab1g"), ""},
      {"a sign", true, false, Challenge("-ab12"), ""},
      {"a control byte", true, false, Challenge("ab\x01" "12"), ""},
      {"a byte above 127", true, false, Challenge("ab\xff" "12"), ""},
      {"a tab for the space", true, false, Padded("LISTCHALLENGE\tab12"), ""},
      {"a stranger's PING", true, true, Padded("PING", 5), Padded("PONG", 5)},
      {"a stranger's padded PING", true, true, Padded("PING 7"), Padded("PONG", 5)},
      {"the metaserver's host's PING", true, false, Padded("PING", 5), Padded("PONG", 5)},
      {"its PING without the zero byte", true, false, "PING", Padded("PONG", 5)},
  };
  for (const exchange& e : kExchanges) {
    SCOPED_TRACE(e.what);
    Start(e.announce);
    udpsocket sender;
    ASSERT_TRUE(sender.Open(udpsocket::kBufferBytes, e.fromOtherHost ? kOtherLoopbackHost : INADDR_LOOPBACK));
    ASSERT_NE(meta.port, sender.Port());
    std::vector<std::string> expected;
    if (!e.reply.empty()) expected.push_back(e.reply);
    EXPECT_EQ(expected, Exchange(sender, e.datagram));
    s.reset();
  }
}

// The answer carries what the announcement carries at that moment.
TEST_F(ListChallenge, AnswerCarriesTheAnnouncementsFieldsAsPlayersCome) {
  Start(true);
  udpclient challenger, alice, bob;
  EXPECT_EQ(std::vector<std::string>{Answer(kToken)}, Exchange(challenger, Challenge(kToken)));
  const char* kNumbers[] = {"1 0 5 1 1", "1 0 5 2 1"};
  const udpclient* players[] = {&alice, &bob};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(kNumbers[p]);
    Deliver(*players[p], p == 0 ? "CONNECT alice" : "CONNECT bob");
    std::string announcement;
    ASSERT_TRUE(meta.Receive(&announcement));
    EXPECT_EQ("LISTME " + Fields(kNumbers[p]) + std::string(1, '\0'), announcement);
    std::vector<std::string> answers = Exchange(challenger, Challenge(kToken));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(Answer(kToken, kNumbers[p]), answers[0]);
    EXPECT_EQ(announcement.substr(7), answers[0].substr(13 + kToken.size() + 1));
  }
}

namespace {
// Documentation addresses: no real host answers there.
const Uint32 kMetaserverHost = 0xC0000201;  // 192.0.2.1
const Uint32 kStrangerHost = 0xCB007105;    // 203.0.113.5
}  // namespace

// The metaserver on a host outside this machine, as the strangers' bound
// sees it; every datagram goes straight to the dispatch and every reply is
// only recorded.
class ListChallengeFromAfar : public serverfixture {
 protected:
  void SetUp() override { StartAfar(); }

  void StartAfar() {
    StartServer(kSettings);  // announces nothing while the fields are set below
    s->Config.contactmetaserver = 1;
    s->metaaddress = AddressOf(kMetaserverHost, kMetaserverPort);
    s->metaresolved = true;
    sendcapture::Start(false);
  }

  // The bytes the server sent back to `from`'s host for `datagram` (as it
  // arrives, every byte counted).
  size_t BytesBack(const IPaddress& from, const std::string& datagram) {
    EXPECT_TRUE(sendcapture::Holding()) << "a reply could leave the machine";
    const size_t before = sendcapture::Sent().size();
    s->Dispatch(reinterpret_cast<const Uint8*>(datagram.data()), static_cast<int>(datagram.size()), from);
    size_t bytes = 0;
    for (size_t i = before; i < sendcapture::Sent().size(); ++i) {
      const sentdatagram& d = sendcapture::Sent()[i];
      EXPECT_EQ(from.host, d.to.host) << "a reply to another host";
      bytes += d.bytes.size();
    }
    return bytes;
  }

  // How many of `count` copies of `datagram` from `from` were answered.
  int Answered(const IPaddress& from, const std::string& datagram, int count) {
    int answered = 0;
    for (int i = 0; i < count; ++i) answered += BytesBack(from, datagram) > 0;
    return answered;
  }
};

TEST_F(ListChallengeFromAfar, ShortPingsFromTheMetaserversHostGetTheStrangersAllowanceOnly) {
  IPaddress metaserver = AddressOf(kMetaserverHost, 40000);
  // Challenges and full PINGs first: they take nothing from the allowance.
  EXPECT_EQ(100, Answered(metaserver, Challenge(kToken), 100));
  EXPECT_EQ(100, Answered(metaserver, Padded("PING", 5), 100));
  EXPECT_EQ(kRepliesPerAddressBurst, Answered(metaserver, "PING", 100));
  EXPECT_EQ(Uint32{100 - kRepliesPerAddressBurst}, s->repliesHeld);
  // Once the allowance is spent, the full ones still get through.
  EXPECT_EQ(100, Answered(AddressOf(kMetaserverHost, 40001), Padded("PING", 5), 100));
  EXPECT_EQ(100, Answered(AddressOf(kMetaserverHost, 40002), Challenge(kToken), 100));
  for (const sentdatagram& d : sendcapture::Sent())
    EXPECT_TRUE(d.bytes == Padded("PONG", 5) || d.bytes == Answer(kToken)) << d.Text();
}

// A challenge nobody may answer is dropped without a word and takes nothing
// from the sender's allowance: afterwards its PINGs get the whole of it.
TEST_F(ListChallengeFromAfar, UnansweredChallengesSpendNothing) {
  struct sender_case {
    const char* what;
    Uint32 host;
    int announce;
    bool resolved;
    std::string datagram;
  };
  const sender_case kCases[] = {
      {"a stranger", kStrangerHost, 1, true, Challenge(kToken)},
      {"the metaserver's host, not announcing", kMetaserverHost, 0, true, Challenge(kToken)},
      {"the metaserver's host, name unresolved", kMetaserverHost, 1, false, Challenge(kToken)},
      {"the metaserver's host, malformed", kMetaserverHost, 1, true, Challenge("AB12")},
      {"the metaserver's host, too short", kMetaserverHost, 1, true, Padded("LISTCHALLENGE " + kToken, 0)},
  };
  for (const sender_case& c : kCases) {
    SCOPED_TRACE(c.what);
    s.reset();
    StartAfar();
    s->Config.contactmetaserver = static_cast<Sint8>(c.announce);
    s->metaresolved = c.resolved;
    IPaddress from = AddressOf(c.host, 40000);
    EXPECT_EQ(0, Answered(from, c.datagram, 100));
    EXPECT_EQ(0u, s->repliesHeld);
    EXPECT_EQ(kRepliesPerAddressBurst, Answered(from, "PING", kRepliesPerAddressBurst));
  }
}

// A burst of everything the metaserver's host may send, from many of its
// ports: what comes back never outweighs what came in. Beyond the strangers'
// allowance, which any sender gets, no single datagram gets more back than
// it brought.
TEST_F(ListChallengeFromAfar, MetaserversHostGetsNoMoreBytesThanItSends) {
  const std::string kAnswerOfFourDigits = Answer("ab12");
  const std::string kBurst[] = {
      "PING",
      Padded("PING", 5),
      Padded("PING 17", 9),
      Challenge(kToken),
      Challenge(kLongestToken),
      Challenge("ab12", kAnswerOfFourDigits.size()),
      Challenge("ab12", kAnswerOfFourDigits.size() - 1),
      Padded("LISTCHALLENGE " + kToken, 0),
      Challenge("AB12"),
      "LISTCHALLENGE ab12",
  };
  size_t in = 0, out = 0;
  int outweighed = 0;  // datagrams that got more bytes back than they brought
  for (int round = 0; round < 50; ++round)
    for (const std::string& datagram : kBurst) {
      size_t back = BytesBack(AddressOf(kMetaserverHost, static_cast<Uint16>(40000 + round % 7)), datagram);
      in += datagram.size();
      out += back;
      if (back > datagram.size()) {
        ++outweighed;
        EXPECT_EQ("PING", datagram) << "only a short PING, within the strangers' allowance";
      }
    }
  printf("[metaserver's host] %zu bytes in, %zu bytes out (%.4f per byte), %d replies\n", in, out,
         static_cast<double>(out) / in, static_cast<int>(sendcapture::Sent().size()));
  EXPECT_LE(out, in);
  EXPECT_LE(outweighed, kRepliesPerAddressBurst);
}
