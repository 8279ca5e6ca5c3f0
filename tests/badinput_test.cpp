// Bad input at the socket of the real binary: two players and a follower stay
// connected (answering every ping from their own threads) while a table of
// malformed, truncated, oversized and hostile datagrams is sent from a
// stranger and from each connected client. After every case the server must
// still answer "PING" with "PONG", and nobody may lose a slot.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "boardtext.h"
#include "liveserver.h"
#include "monotonic.h"
#include "pingclient.h"
#include "udpclient.h"

namespace {

using client = pingclient;

const int kTimeout = 1500;  // short, so that a lost slot shows within the test
const std::string kSettings =
    "followers=1\ntimeout=" + std::to_string(kTimeout) + "\ndroptime=5\nshoottime=20\n";

std::string Bytes(const char* text, size_t length) { return std::string(text, length); }
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

// Every field of a state message that names a piece, slot or selection is in range.
::testing::AssertionResult FieldsInRange(const std::string& text) {
  std::istringstream in(text);
  std::string keyword;
  in >> keyword;
  std::vector<long long> v;
  long long n;
  while (in >> n) v.push_back(n);
  auto fail = [&]() { return ::testing::AssertionFailure() << "out of range: " << text; };
  if (keyword == "YOURBLOCK" || keyword == "ENEMYBLOCK") {
    if (v.size() != 5 || v[0] < 0 || v[0] > 4 || v[1] < -3 || v[1] > 13 || v[2] < -3 ||
        v[2] > 27 || v[3] < 1 || v[3] > 7 || v[4] < 0 || v[4] > 3)
      return fail();
  } else if (keyword == "YOURSLOTS" || keyword == "ENEMYSLOTS") {
    if (v.size() != 7 || v[5] < 0 || v[5] > 4 || v[6] < 0 || v[6] > 7) return fail();
    for (int i = 0; i < 5; ++i)
      if (v[i] < 0 || v[i] > 7) return fail();
  } else if (keyword == "YOURBLOCKDELETED" || keyword == "ENEMYBLOCKDELETED") {
    if (v.size() != 1 || v[0] < 0 || v[0] > 4) return fail();
  } else if (keyword == "BLOCKMAP") {
    if (!GoodBlockmap(text)) return fail();
  }
  return ::testing::AssertionSuccess();
}

class BadInput : public ::testing::Test {
 protected:
  liveserver server;
  std::unique_ptr<client> alice, bob, carol;
  udpclient probe;
  std::vector<size_t> seated;  // texts each client had once all three were seated

  void SetUp() override {
    ASSERT_TRUE(server.Start(TESSARIND_PATH, kSettings)) << "the server did not start";
    alice = std::make_unique<client>(server.port);
    bob = std::make_unique<client>(server.port);
    carol = std::make_unique<client>(server.port);
    alice->Send("CONNECT alice");
    ASSERT_NE(-1, alice->WaitForText("YOUAREALONE", 2000));
    bob->Send("CONNECT bob");
    ASSERT_NE(-1, bob->WaitForText("CONNECTIONACCEPTED", 2000));
    carol->Send("FOLLOW carol");
    ASSERT_NE(-1, carol->WaitForText("CHAT Join: carol", 2000));
    // Alice was alone for a moment: only what comes from here on counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seated = {alice->Count(), bob->Count(), carol->Count()};
  }

  void TearDown() override { server.Stop(); }

  // The next datagram from our server within `timeoutMs`, or false. A fresh
  // socket may be given a port that a client of another test's server held a
  // moment ago, and that server goes on sending it pings and its game until
  // it times the client out: what comes from any other port is not ours.
  bool ReceiveFromServer(const udpsocket& socket, std::string* bytes, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    int from = 0;
    for (long long now = NowMs(); now < deadline; now = NowMs())
      if (socket.ReceiveRaw(bytes, static_cast<int>(deadline - now), &from) && from == server.port)
        return true;
    return false;
  }

  // The server is alive and handles datagrams: a "PING" gets exactly "PONG".
  ::testing::AssertionResult Answers() {
    probe.Drain(0);
    probe.Send(server.port, "PING");
    std::string bytes;
    // A burst of cases may queue up ahead of the probe: the loop takes one
    // datagram per 5 ms pass, so allow for a few hundred of them.
    if (!ReceiveFromServer(probe, &bytes, 3000))
      return ::testing::AssertionFailure() << "no answer to PING (server "
                                           << (server.Running() ? "running" : "gone") << ")";
    if (bytes != Bytes("PONG", 5)) return ::testing::AssertionFailure() << "answer: " << bytes;
    return ::testing::AssertionSuccess();
  }

  // Nobody of the three was dropped, and each is still being pinged.
  void ExpectEveryoneSeated(const std::string& during) {
    client* all[] = {alice.get(), bob.get(), carol.get()};
    for (int k = 0; k < 3; ++k) {
      client* c = all[k];
      std::vector<std::string> texts = c->Texts();
      texts.erase(texts.begin(), texts.begin() + static_cast<long>(seated[k]));
      for (const std::string& t : texts) {
        EXPECT_NE("YOUAREALONE", t) << during;
        EXPECT_NE("YOUARENONE", t) << during;
        EXPECT_NE("CHAT Quit: alice", t) << during;
        EXPECT_NE("CHAT Quit: bob", t) << during;
        EXPECT_NE("CHAT Quit: carol", t) << during;
      }
      int before = c->pings;
      long long start = NowMs();
      while (c->pings == before && NowMs() - start < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GT(c->pings, before) << "no PING within a second, " << during;
      EXPECT_EQ(0, c->malformed) << during;
    }
  }
};

// Nicknames at every length and every byte value, each from a fresh address.
// A valid one becomes a follower (and later times out, which is fine: it does
// not answer pings); an invalid one gets exactly its refusal.
TEST_F(BadInput, NicknamesOfEveryLengthAndByteAreRefusedOrAcceptedExactly) {
  struct nickcase {
    std::string nick;
    std::string reply;
  };
  std::vector<nickcase> cases;
  for (int c = 1; c < 256; ++c) {
    if (c >= 33 && c <= 122) continue;  // valid bytes: a few of them below
    std::string reply = c == ' ' ? "CONNECTIONDENIED Please enter a nickname"
                                 : "CONNECTIONDENIED Illegal nickname";
    cases.push_back({std::string(1, static_cast<char>(c)), reply});
    if (c != ' ') cases.push_back({"ab" + std::string(1, static_cast<char>(c)) + "cd", reply});
  }
  for (size_t length : {20, 21, 40, 255, 1000, 65000})
    cases.push_back({std::string(length, 'n'), "CONNECTIONDENIED Illegal nickname"});
  cases.push_back({"", "CONNECTIONDENIED Please enter a nickname"});
  cases.push_back({std::string("\0zed", 4), "CONNECTIONDENIED Please enter a nickname"});
  cases.push_back({"carol", "CONNECTIONDENIED Nickname in use!"});
  cases.push_back({"alice", "CONNECTIONDENIED Nickname in use!"});
  // Valid at the extremes of length and of the byte range: five new followers.
  cases.push_back({"!", "CONNECTIONACCEPTED"});
  cases.push_back({"zz", "CONNECTIONACCEPTED"});
  cases.push_back({std::string(19, 'q'), "CONNECTIONACCEPTED"});
  cases.push_back({std::string(18, '!') + "z", "CONNECTIONACCEPTED"});
  cases.push_back({"0123456789", "CONNECTIONACCEPTED"});

  // The accepted followers' sockets stay open to the end: the server goes on
  // sending them the game, and a later stranger given the same port by the
  // system would read that instead of its own answer.
  std::vector<std::unique_ptr<udpclient>> followers;
  for (size_t i = 0; i < cases.size(); ++i) {
    followers.push_back(std::make_unique<udpclient>());
    udpclient& stranger = *followers.back();
    std::string shown = cases[i].nick.size() > 30 ? std::to_string(cases[i].nick.size()) + " bytes"
                                                  : cases[i].nick;
    stranger.Send(server.port, "FOLLOW " + cases[i].nick);
    std::string bytes;
    ASSERT_TRUE(ReceiveFromServer(stranger, &bytes, 2000)) << "no reply to FOLLOW " << shown;
    EXPECT_EQ(Text(cases[i].reply), bytes) << "FOLLOW " << shown;
    // A player slot is never free here: CONNECT is refused before its nickname is read.
    stranger.Send(server.port, "CONNECT " + cases[i].nick);
    // An accepted follower first gets the whole game; the refusal follows it.
    bool full = false;
    long long asked = NowMs();
    while (!full && NowMs() - asked < 2000 && ReceiveFromServer(stranger, &bytes, 2000))
      full = bytes == Text("CONNECTIONDENIED We're full") ||
             bytes == Text("CONNECTIONDENIED Already logged in.");
    EXPECT_TRUE(full) << "CONNECT " << shown;
    if (cases[i].reply != "CONNECTIONACCEPTED") followers.pop_back();
    if (i % 16 == 0) {
      ASSERT_TRUE(Answers()) << "after FOLLOW " << shown;
    }
  }
  ASSERT_TRUE(Answers());
  ExpectEveryoneSeated("after the nickname cases");
}

// One table of hostile datagrams, sent from a stranger and from each client.
TEST_F(BadInput, ServerSurvivesEveryCaseFromEverySender) {
  struct badcase {
    std::string name;
    std::string bytes;
  };
  std::vector<badcase> cases;
  cases.push_back({"empty datagram", ""});
  cases.push_back({"only the zero byte", Bytes("", 1)});
  cases.push_back({"zeros", std::string(100, '\0')});
  // 65507 bytes is the largest UDP payload over IPv4 (65535 less the IP and
  // UDP headers); a 65535-byte datagram cannot be sent over loopback IPv4.
  cases.push_back({"65507 bytes without a zero", std::string(65507, 'A')});
  cases.push_back({"65507 bytes of CHAT without a zero", "CHAT " + std::string(65502, 'x')});
  cases.push_back({"keyword and 65500 spaces", "SHOOT" + std::string(65500, ' ')});
  cases.push_back({"bytes after the zero", Bytes("PING\0CONNECT x", 14)});
  cases.push_back({"command after the zero", Bytes("\0SHOOT", 6)});
  cases.push_back({"chat after the zero", Bytes("CHAT hi\0\xff\xfe more", 15)});
  cases.push_back({"no zero", "WHOAMI"});
  std::mt19937 random(20240607);
  for (int i = 0; i < 24; ++i) {
    std::string junk(1 + random() % (i < 20 ? 64 : 4000), '\0');
    for (char& c : junk) c = static_cast<char>(random());
    cases.push_back({"random bytes " + std::to_string(i), junk});
  }
  const char* keywords[] = {"PING",   "LISTCHALLENGE", "CONNECT",       "FOLLOW",         "PONG",
                            "CHAT",   "NEWGAME",       "WHOAMI",        "SELECTIONLEFT", "SELECTIONRIGHT",
                            "LEFT",   "RIGHT",         "ROTATE",        "SHOOT"};
  const std::string fields[] = {"",
                                " ",
                                "  ",
                                "   x",
                                " -1",
                                " -0",
                                " --5",
                                " -2147483648",
                                " -99999999999999999999",
                                " 2147483647",
                                " 2147483648",
                                " 99999999999999999999999999",
                                " " + std::string(5000, '9'),
                                " %s%n%x%p",
                                " \xff\x80\x01",
                                " 1 2 3 4 5 6 7 8",
                                "\t1",
                                " " + std::string(479, 'c'),
                                " " + std::string(480, 'c'),
                                " " + std::string(2000, 'c')};
  for (const char* k : keywords)
    for (const std::string& f : fields)
      cases.push_back({std::string(k) + " with '" + f.substr(0, 12) + "'", Text(k + f)});
  for (const char* k : keywords) cases.push_back({std::string(k) + " in lower case", Text(k)});
  for (badcase& c : cases)
    if (c.name.find("lower case") != std::string::npos)
      for (char& ch : c.bytes) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

  auto runTable = [&](const std::string& who, const std::function<void(const std::string&)>& send) {
    for (size_t i = 0; i < cases.size(); ++i) {
      send(cases[i].bytes);
      // Probe now and then, and after every large case, so that a fault is
      // pinned to a few cases.
      if (i % 8 == 7 || cases[i].bytes.size() > 1000) {
        ASSERT_TRUE(Answers()) << who << ": after '" << cases[i].name << "'";
      }
    }
    ASSERT_TRUE(Answers()) << who;
  };

  runTable("stranger", [&](const std::string& bytes) {
    udpclient stranger;  // fresh each time: a valid FOLLOW takes a slot
    stranger.SendRaw(server.port, bytes);
  });
  // Let the strangers that became followers time out, so that the checks
  // below see only what the three real clients caused.
  std::this_thread::sleep_for(std::chrono::milliseconds(kTimeout + 300));
  ExpectEveryoneSeated("after the stranger's cases");
  for (client* c : {alice.get(), bob.get(), carol.get()}) {
    std::string who = c == alice.get() ? "alice" : c == bob.get() ? "bob" : "carol";
    runTable(who, [&](const std::string& bytes) { c->SendRaw(bytes); });
    ExpectEveryoneSeated("after " + who + "'s cases");
  }

  // A "PONG" ahead of the server's number, and one far behind, from each client
  // and from a stranger: a sign of life, nothing more.
  for (client* c : {alice.get(), bob.get(), carol.get()}) {
    c->Send("PONG " + std::to_string(c->lastPing + 1000));
    c->Send("PONG " + std::to_string(c->lastPing + 1));
    c->Send("PONG 0");
  }
  udpclient stranger;
  stranger.Send(server.port, "PONG " + std::to_string(alice->lastPing + 1));
  stranger.Send(server.port, "PONG");
  ASSERT_TRUE(Answers());
  EXPECT_TRUE(stranger.Drain(100).empty()) << "a stranger's PONG is dropped without reply";
  // PINGTIME shows what the server made of it; it must still be two numbers.
  alice->Send("WHOAMI");
  EXPECT_NE(-1, alice->WaitForText("YOUARE 0", 1000));
  bob->Send("WHOAMI");
  EXPECT_NE(-1, bob->WaitForText("YOUARE 1", 1000));
  ExpectEveryoneSeated("after the PONG cases");

  // What the clients were told about the game stayed within its ranges.
  for (client* c : {alice.get(), bob.get(), carol.get()}) {
    std::vector<std::string> texts = c->Texts();
    for (const std::string& t : texts) EXPECT_TRUE(FieldsInRange(t));
    std::string board = c->LastStartingWith("BLOCKMAP ");
    EXPECT_TRUE(GoodBlockmap(board)) << board;
  }
  EXPECT_TRUE(server.Running());
}

}  // namespace
