// The real tessarin-meta with real game servers (tessarind) and fake ones on
// 127.0.0.1: listing by the challenge, player counts, leaving, restarts,
// forged announcements and answers, bad datagrams, hostile descriptions,
// bounds, and the HTTP side's edges.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "announcement.h"
#include "challenge.h"
#include "meta_harness.h"
#include "list_render.h"
#include "udp_client.h"

namespace {

using nlohmann::json;

class MetaProcessTest : public ::testing::Test {
 protected:
  std::string folder = MakeTempFolder();
  MetaProcess meta;

  // Call this before StartServer or a request: the port numbers in meta are known only once the
  // program has printed them.
  void StartMeta(const std::string& settings) { ASSERT_TRUE(meta.Start(folder, settings)) << meta.Output(); }

  // A real game server announcing to the metaserver.
  void StartServer(childprocess& server, int port, const std::string& name, const std::string& extra = "") {
    std::string conf = folder + "/" + name + ".conf";
    ASSERT_TRUE(WriteWholeFile(conf, "port=" + std::to_string(port) + "\ncontactmetaserver=1\nfollowers=1\n" +
                                         "gametime=5\ninfoline=" + name + "\n" + extra));
    setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(meta.udpPort)).c_str(), 1);
    ASSERT_TRUE(server.Start({TESSARIND_PATH, conf}, folder + "/" + name + ".out"));
  }
};

// Returns -1 for a server that is not in the list, so that waiting for 0 players also demands that
// the server is listed.
int Players(const json& list, int port) {
  json s = FindServer(list, port);
  return s.is_object() ? s["players"].get<int>() : -1;
}

TEST_F(MetaProcessTest, HelpAndExitStatuses) {
  struct start_case {
    std::vector<std::string> arguments;
    std::string conf;
    int status;
    std::string output;
  };
  // A UDP port in use makes the start fail with 1.
  int busy = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &size);
  std::string busyPort = std::to_string(ntohs(a.sin_port));
  std::string conf = folder + "/case.conf";
  const start_case cases[] = {
      {{"--help"}, "", 0, "Usage: tessarin-meta [FILE]"},
      {{"-h"}, "", 0, "Usage: tessarin-meta [FILE]"},
      {{folder + "/missing.conf"}, "", 4, "File " + folder + "/missing.conf not found!\n"},
      {{conf}, "port=8855\ncolour=red\n", 3, "Error in " + conf + " line 2.\n"},
      {{conf}, "pinginterval=5\n", 3, conf + ":1: pinginterval must be between 100 and 60000\n"},
      {{conf}, "listen=127.0.0.1\nhttpport=0\nport=" + busyPort + "\n", 1, "Cannot open UDP port " + busyPort},
  };
  for (const start_case& c : cases) {
    if (!c.conf.empty()) {
      ASSERT_TRUE(WriteWholeFile(conf, c.conf));
    }
    std::vector<std::string> argv = {TESSARIN_META_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    childprocess p;
    ASSERT_TRUE(p.Start(argv, folder + "/case.out"));
    int status = -1;
    ASSERT_TRUE(p.WaitForExit(10000 * Slowdown(), status)) << c.arguments[0];
    EXPECT_EQ(status, c.status) << c.arguments[0] << " " << c.conf;
    EXPECT_NE(ReadWholeFile(folder + "/case.out").find(c.output), std::string::npos)
        << ReadWholeFile(folder + "/case.out");
  }
  close(busy);
}

TEST_F(MetaProcessTest, RealServersAreListedFollowTheirPlayersAndLeaveWhenKilled) {
  setenv("TESSARIN_LOG", "events", 1);
  StartMeta("pinginterval=200\nunlistafter=1000\n");
  unsetenv("TESSARIN_LOG");
  int port1 = FreeUdpPort(), port2 = FreeUdpPort();
  childprocess server1, server2;
  long long started = NowMs();
  StartServer(server1, port1, "first", "timeout=2500\n");
  StartServer(server2, port2, "second");
  // Listed within a second of start-up (the metaserver's own count) ...
  while (Metric(meta.httpPort, "tessarin_meta_entries{state=\"listed\"}") != 2 &&
         NowMs() - started <= 1000 * Slowdown())
    usleep(20 * 1000);
  EXPECT_LE(NowMs() - started, 1000 * Slowdown()) << "both listed within a second of start-up";
  // ... and in /servers.json at its next rebuild, at most a second later.
  json list;
  ASSERT_TRUE(WaitForList(meta.httpPort, 1100 * Slowdown(), [&](const json& l) {
    return Players(l, port1) == 0 && Players(l, port2) == 0;
  }, &list)) << list.dump();
  json first = FindServer(list, port1);
  EXPECT_EQ(first["address"], "127.0.0.1");
  EXPECT_EQ(first["local"], true);
  EXPECT_EQ(first["description"], "first");
  EXPECT_EQ(first["version"], "1.3.2");
  EXPECT_EQ(first["gametime"], 5);
  EXPECT_EQ(first["followers"], true);
  EXPECT_GE(first["rtt_ms"].get<int>(), 0);

  // A player connects, and later stops answering the server's PINGs.
  tessarin::UdpClient player;
  ASSERT_TRUE(player.Open("127.0.0.1", port1));
  ASSERT_TRUE(player.Send("CONNECT alice"));
  EXPECT_TRUE(WaitForList(meta.httpPort, 3000 * Slowdown(), [&](const json& l) { return Players(l, port1) == 1; },
                          &list))
      << list.dump();
  EXPECT_EQ(Players(list, port2), 0);
  EXPECT_TRUE(WaitForList(meta.httpPort, 5000 * Slowdown(), [&](const json& l) { return Players(l, port1) == 0; },
                          &list))
      << "the player's time-out: " << list.dump();

  // A killed server leaves a second after its last answer (unlistafter) and
  // at the next rebuild.
  ASSERT_TRUE(server2.Signal(SIGKILL));
  int status = 0;
  server2.WaitForExit(2000, status);
  long long killed = NowMs();
  EXPECT_TRUE(WaitForList(meta.httpPort, 3000 * Slowdown(), [&](const json& l) {
    return FindServer(l, port2).is_null() && !FindServer(l, port1).is_null();
  }, &list)) << list.dump();
  EXPECT_LE(NowMs() - killed, 2500 * Slowdown());
  std::string events = meta.Output();
  EXPECT_NE(events.find("listed: 127.0.0.1:" + std::to_string(port2) + " \"second\""), std::string::npos) << events;
  EXPECT_NE(events.find("unlisted: 127.0.0.1:" + std::to_string(port2) + " \"second\" (no valid answer for 1 s)"),
            std::string::npos)
      << events;
}

TEST_F(MetaProcessTest, RestartedMetaserverListsTheSavedServersAgain) {
  std::string state = "statefile=" + folder + "/servers.state\npinginterval=200\n";
  StartMeta(state);
  int port = FreeUdpPort();
  childprocess server;
  StartServer(server, port, "kept");
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) { return Players(l, port) == 0; }));
  fakegameservers gone;
  int silent = gone.Add("127.0.0.1", true);
  gone.Start();
  ASSERT_TRUE(gone.Announce(silent, meta.udpPort, Announcement(1, "gone later")));
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) {
    return !FindServer(l, gone.Port(silent)).is_null();
  }));
  meta.Stop();  // SIGTERM: the list is written
  gone.Stop();  // this one will not answer the new metaserver
  std::string saved = ReadWholeFile(folder + "/servers.state");
  EXPECT_NE(saved.find("127.0.0.1 " + std::to_string(port) + " "), std::string::npos) << saved;

  MetaProcess again;
  ASSERT_TRUE(again.Start(folder, state)) << again.Output();
  json list;
  // The game server announces again only minutes from now: the file brings it back.
  EXPECT_TRUE(WaitForList(again.httpPort, 2000 * Slowdown(), [&](const json& l) {
    json s = FindServer(l, port);
    return s.is_object() && s["description"] == "kept";
  }, &list)) << list.dump();
  usleep(1500 * 1000 * Slowdown());
  list = ServersJson(again.httpPort);
  EXPECT_TRUE(FindServer(list, gone.Port(silent)).is_null()) << list.dump();
}

TEST_F(MetaProcessTest, ForgedAnnouncementIsNeverListedAndGetsOneChallengeEveryTwoSeconds) {
  StartMeta("pinginterval=200\n");
  fakegameservers fakes;
  int silent = fakes.Add("127.0.0.1", false);
  int honest = fakes.Add("127.0.0.1", true);
  fakes.Start();
  long long until = NowMs() + 2500;
  int announced = 0;
  while (NowMs() < until) {
    fakes.Announce(silent, meta.udpPort, Announcement(0, "nobody here"));
    ++announced;
    usleep(250 * 1000);
  }
  fakes.Announce(honest, meta.udpPort, Announcement(0, "here"));
  json list;
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) {
    return !FindServer(l, fakes.Port(honest)).is_null();
  }, &list));
  EXPECT_TRUE(FindServer(list, fakes.Port(silent)).is_null());
  // Over 2.5 s: challenged at its first announcement and two seconds later.
  EXPECT_EQ(fakes.PingsReceived(silent), 2);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_hints_dropped_total{reason=\"recent\"}"), announced - 2);
  // Nothing is kept for it.
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_entries{state=\"listed\"}"), 1);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_entries{state=\"restored\"}"), 0);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_hints_waiting"), 0);
  // Challenges come from a socket of their own, never from the announcement port.
  for (int source : fakes.PingSources(honest)) EXPECT_NE(source, meta.udpPort);
  ASSERT_FALSE(fakes.PingSources(honest).empty());
}

// A server of the test's own, one raw socket: only an answer that carries
// the token it was sent, from the address and port it announced from,
// lists it, and the list shows what that answer says.
TEST_F(MetaProcessTest, OnlyAValidAnswerFromTheAnnouncedAddressAndPortLists) {
  StartMeta("pinginterval=5000\n");
  udpsocket server, elsewhere;
  ASSERT_TRUE(server.Open());
  ASSERT_TRUE(elsewhere.Open());
  ASSERT_TRUE(server.SendRaw(meta.udpPort, Announcement(0, "announced")));
  std::string challenge;
  int challengePort = 0;
  ASSERT_TRUE(server.ReceiveRaw(&challenge, 2000 * Slowdown(), &challengePort));
  ASSERT_EQ(challenge.size(), meta::kChallengeBytes);
  ASSERT_EQ(challenge.compare(0, 14, "LISTCHALLENGE "), 0) << challenge;
  EXPECT_NE(challengePort, meta.udpPort);
  std::string token = challenge.substr(14, challenge.find('\0') - 14);
  ASSERT_EQ(token.size(), meta::kTokenLength) << token;
  std::string fields = Announcement(2, "answered").substr(7);  // what follows "LISTME "
  std::string forged = token;
  forged[20] = forged[20] == 'a' ? 'b' : 'a';
  auto refused = [&](const char* reason) {
    return Metric(meta.httpPort, std::string("tessarin_meta_answers_refused_total{reason=\"") + reason + "\"}");
  };
  struct answer_case {
    const char* what;
    const udpsocket* from;
    std::string bytes;
    const char* counter;  // the series it counts in
  };
  const answer_case cases[] = {
      {"a bare PONG", &server, std::string("PONG", 5), "tessarin_meta_pongs_unexpected_total"},
      {"the right token from another port", &elsewhere, "LISTRESPONSE " + token + " " + fields,
       "tessarin_meta_answers_refused_total{reason=\"bad_token\"}"},
      {"another token", &server, "LISTRESPONSE " + forged + " " + fields,
       "tessarin_meta_answers_refused_total{reason=\"bad_token\"}"},
      {"a malformed answer", &server, "LISTRESPONSE " + token + " " + fields.substr(1),
       "tessarin_meta_answers_refused_total{reason=\"malformed\"}"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.what);
    long long before = Metric(meta.httpPort, c.counter);
    ASSERT_TRUE(c.from->SendRaw(challengePort, c.bytes));
    EXPECT_TRUE(Eventually([&] { return Metric(meta.httpPort, c.counter) == before + 1; }, 2000 * Slowdown()));
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_entries{state=\"listed\"}"), 0);
  }
  EXPECT_EQ(refused("expired"), 0);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_answers_valid_total"), 0);
  ASSERT_TRUE(server.SendRaw(challengePort, "LISTRESPONSE " + token + " " + fields));
  json list;
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) {
    return !FindServer(l, server.Port()).is_null();
  }, &list)) << list.dump();
  json s = FindServer(list, server.Port());
  EXPECT_EQ(s["description"], "answered") << "what the answer says, not the announcement";
  EXPECT_EQ(s["players"], 2);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_answers_valid_total"), 1);
}

// A game server from before the challenge answers PING only: not listed by
// default; with unverified=1 listed, marked, after three PONGs to fresh
// ports, and gone once it stops answering. A bare PONG to the challenge
// socket lists nothing in either mode.
TEST_F(MetaProcessTest, OlderServersAreListedOnlyWithUnverifiedAndMarkedSo) {
  struct mode_case {
    const char* settings;
    bool listed;
  };
  const mode_case modes[] = {
      {"pinginterval=200\nunlistafter=1000\n", false},
      {"pinginterval=200\nunlistafter=1000\nunverified=1\n", true},
  };
  for (const mode_case& mode : modes) {
    SCOPED_TRACE(mode.settings);
    MetaProcess meta;
    ASSERT_TRUE(meta.Start(folder, mode.settings)) << meta.Output();
    fakegameservers fakes;
    int older = fakes.AddOlder(), current = fakes.Add();
    fakes.Start();
    // Someone who answers neither sends a bare PONG to the challenge socket.
    udpsocket stranger;
    ASSERT_TRUE(stranger.Open());
    ASSERT_TRUE(stranger.SendRaw(meta.udpPort, Announcement(0, "pong only")));
    std::string challenge;
    int challengePort = 0;
    ASSERT_TRUE(stranger.ReceiveRaw(&challenge, 2000 * Slowdown(), &challengePort));
    ASSERT_TRUE(stranger.SendRaw(challengePort, std::string("PONG", 5)));
    fakes.Announce(older, meta.udpPort, Announcement(1, "older"));
    fakes.Announce(current, meta.udpPort, Announcement(0, "current"));
    json list;
    EXPECT_TRUE(WaitForList(meta.httpPort, 4000 * Slowdown(), [&](const json& l) {
      return !FindServer(l, fakes.Port(current)).is_null() && FindServer(l, fakes.Port(older)).is_null() != mode.listed;
    }, &list)) << list.dump();
    // Verified rows are as they always were; the other is marked.
    EXPECT_FALSE(FindServer(list, fakes.Port(current)).contains("unverified"));
    EXPECT_TRUE(FindServer(list, stranger.Port()).is_null());
    EXPECT_GE(Metric(meta.httpPort, "tessarin_meta_pongs_unexpected_total"), 1);
    std::vector<int> probes = fakes.PlainPingSources(older);
    if (!mode.listed) {
      usleep(1500 * 1000);
      EXPECT_TRUE(FindServer(ServersJson(meta.httpPort), fakes.Port(older)).is_null());
      EXPECT_TRUE(fakes.PlainPingSources(older).empty()) << "no PING without unverified=1";
      continue;
    }
    json shown = FindServer(list, fakes.Port(older));
    EXPECT_EQ(shown["unverified"], true);
    EXPECT_EQ(shown["description"], "older") << "from its announcement, for want of an answer";
    EXPECT_EQ(shown["players"], 1);
    // Three PINGs before it was listed, each from a port of its own.
    ASSERT_GE(probes.size(), 3u);
    std::set<int> ports(probes.begin(), probes.end());
    EXPECT_EQ(ports.size(), probes.size());
    EXPECT_EQ(ports.count(meta.udpPort) + ports.count(challengePort), 0u);
    std::string page = HttpGet(meta.httpPort, "/").body;
    EXPECT_NE(page.find("127.0.0.1:" + std::to_string(fakes.Port(older)) + "<span class=\"local\"> (this host only)"
                        "</span><span class=\"unverified\"> unverified</span>"),
              std::string::npos)
        << page;
    // The stranger's probe went unanswered: it was forgotten.
    EXPECT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_probes_missed_total") >= 1; },
                           3000 * Slowdown()));
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_entries{state=\"probing\"}"), 0);
    // A hung older server leaves a second after its last PONG.
    fakes.Stop();
    EXPECT_TRUE(WaitForList(meta.httpPort, 3000 * Slowdown(), [&](const json& l) {
      return FindServer(l, fakes.Port(older)).is_null() && FindServer(l, fakes.Port(current)).is_null();
    }, &list)) << list.dump();
  }
}

TEST_F(MetaProcessTest, BadDatagramsChangeNothingButTheirCounters) {
  StartMeta("");
  fakegameservers fakes;
  int listed = fakes.Add();
  fakes.Start();
  fakes.Announce(listed, meta.udpPort, Announcement(1, "steady"));
  json before;
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) { return l["servers"].size() == 1; },
                          &before));
  std::string good = Announcement(1, "steady");
  struct bad {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const bad cases[] = {
      {"truncated", good.substr(0, 20), "malformed"},
      {"missing 0x01", std::string("LISTME 1 0 5 1 1 1.3.2 steady") + std::string(1, '\0'), "malformed"},
      {"no zero byte", good.substr(0, good.size() - 1), "malformed"},
      {"a number out of range", Announcement(3, "steady"), "out_of_range"},
      {"game length 0", Announcement(1, "steady", 0), "out_of_range"},
      {"description of 50", Announcement(1, std::string(50, 'd')), "long_description"},
      {"65,507 bytes", Announcement(1, std::string(65507 - 26, 'd')), "long_description"},
  };
  ASSERT_EQ(cases[6].bytes.size(), 65507u);
  std::map<std::string, long long> expected;
  for (const char* reason : {"malformed", "out_of_range", "long_description"})
    expected[reason] = Metric(meta.httpPort, std::string("tessarin_meta_announcements_dropped_total{reason=\"") +
                                                 reason + "\"}");
  long long received = Metric(meta.httpPort, "tessarin_meta_announcements_received_total");
  for (const bad& b : cases) {
    // From a fresh socket, and from the listed server's own address.
    ASSERT_TRUE(SendDatagram(meta.udpPort, b.bytes)) << b.name;
    ASSERT_TRUE(fakes.Send(listed, meta.udpPort, b.bytes)) << b.name;
    expected[b.reason] += 2;
  }
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json&) {
    return Metric(meta.httpPort, "tessarin_meta_announcements_received_total") == received + 14;
  }));
  for (const auto& e : expected)
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_announcements_dropped_total{reason=\"" + e.first + "\"}"),
              e.second)
        << e.first;
  // Not one was taken for a hint.
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_hints_taken_total{from=\"new\"}"), 1);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_hints_taken_total{from=\"listed\"}"), 0);
  usleep(1100 * 1000);
  json after = ServersJson(meta.httpPort);
  ASSERT_EQ(after["servers"].size(), 1u);
  EXPECT_EQ(after["servers"][0]["players"], 1);
  EXPECT_EQ(after["servers"][0]["description"], "steady");
}

TEST_F(MetaProcessTest, HostileDescriptionsAreListedAsTheSameTextInJsonAndPage) {
  StartMeta("");
  const std::string descriptions[] = {
      "<script>alert(1)</script>", "<img src=x onerror=alert(1)>", "\"quoted\" 'single' & more",
      "inner\x01separator",         "bell\x07 escape\x1b[31m cr\r",  "latin1 caf\xe9 \xff\xfe",
  };
  fakegameservers fakes;
  std::vector<int> indexes;
  for (size_t i = 0; i < sizeof descriptions / sizeof descriptions[0]; ++i) indexes.push_back(fakes.Add());
  fakes.Start();
  for (size_t i = 0; i < indexes.size(); ++i)
    ASSERT_TRUE(fakes.Announce(indexes[i], meta.udpPort, Announcement(0, descriptions[i])));
  json list;
  ASSERT_TRUE(WaitForList(meta.httpPort, 2000 * Slowdown(), [&](const json& l) {
    return l["servers"].size() == indexes.size();
  }, &list)) << list.dump();
  std::string page = HttpGet(meta.httpPort, "/").body;
  for (size_t i = 0; i < indexes.size(); ++i) {
    json s = FindServer(list, fakes.Port(indexes[i]));
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["description"].get<std::string>(), meta::DisplayText(descriptions[i])) << i;
    EXPECT_NE(page.find("<td class=\"description\">" + meta::HtmlText(descriptions[i]) + "</td>"), std::string::npos)
        << i;
  }
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
}

// "Play now" against the real program: one GET of /play, See Other to the
// seat of the list as /servers.json shows it (built together): where a
// player waits, else the emptiest server, else a page with no redirect.
TEST_F(MetaProcessTest, PlayNowSeatsWhereAPlayerWaitsElseOnAnEmptyServer) {
  StartMeta("");
  fakegameservers fakes;
  int empty = fakes.Add(), waits = fakes.Add();
  fakes.Start();
  auto where = [&](int index) { return "/play/127.0.0.1:" + std::to_string(fakes.Port(index)); };
  struct step {
    int emptyPlayers, waitsPlayers;
    std::string location;  // "" when no seat is free
  };
  const step steps[] = {
      {0, 1, where(waits)},  // "z waits" sorts last by its description, but someone waits there
      {0, 2, where(empty)},
      {2, 2, ""},
      {1, 0, where(empty)},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.location);
    ASSERT_TRUE(fakes.Announce(empty, meta.udpPort, Announcement(s.emptyPlayers, "a empty")));
    ASSERT_TRUE(fakes.Announce(waits, meta.udpPort, Announcement(s.waitsPlayers, "z waits")));
    ASSERT_TRUE(WaitForList(meta.httpPort, 4000 * Slowdown(), [&](const json& l) {
      return l["servers"].size() == 2 && FindServer(l, fakes.Port(empty))["players"] == s.emptyPlayers &&
             FindServer(l, fakes.Port(waits))["players"] == s.waitsPlayers;
    }));
    http_response r = HttpGet(meta.httpPort, "/play");
    EXPECT_EQ(r.status, s.location.empty() ? 200 : 303);
    EXPECT_EQ(r.headers["location"], s.location);
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    if (s.location.empty()) {
      EXPECT_NE(r.body.find("No free seat right now"), std::string::npos) << r.body;
    }
  }
}

// Reads the resident memory from Linux's /proc. The prefix "VmRSS:" is 6 characters long; atoll
// skips the blanks after it and stops before " kB". Gives -1 when the process or the line is not
// there.
long long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

TEST_F(MetaProcessTest, BoundsHoldUnderABurst) {
  StartMeta("maxentries=60\nentriesperaddress=40\nmaxunconfirmed=30\npinginterval=200\n");
  fakegameservers fakes;
  std::vector<int> first, second;
  for (int i = 0; i < 50; ++i) first.push_back(fakes.Add("127.0.0.1"));
  for (int i = 0; i < 30; ++i) second.push_back(fakes.Add("127.0.0.2"));
  fakes.Start();
  auto refused = [&](const char* reason) {
    return Metric(meta.httpPort, std::string("tessarin_meta_answers_refused_total{reason=\"") + reason + "\"}");
  };
  auto entries = [&](const char* state) {
    return Metric(meta.httpPort, std::string("tessarin_meta_entries{state=\"") + state + "\"}");
  };
  // Forty of one address answer and are listed; the other ten are refused.
  for (int i : first) fakes.Announce(i, meta.udpPort, Announcement(0, "a"));
  ASSERT_TRUE(Eventually([&] { return refused("address_cap") == 10; }, 3000 * Slowdown())) << refused("address_cap");
  EXPECT_EQ(entries("listed"), 40);
  // Twenty more of another fill the list; ten find no room.
  for (int i : second) fakes.Announce(i, meta.udpPort, Announcement(0, "b"));
  json list;
  ASSERT_TRUE(WaitForList(meta.httpPort, 3000 * Slowdown(), [&](const json& l) { return l["servers"].size() == 60; },
                          &list))
      << list["servers"].size();
  EXPECT_TRUE(Eventually([&] { return refused("entries_cap") == 10; }, 2000 * Slowdown())) << refused("entries_cap");

  // A flood of hints from thousands of new source ports: dropped and
  // counted, never more than maxunconfirmed waiting, and memory stays put.
  long long before = ResidentKb(meta.process.Pid());
  std::string flood = Announcement(2, std::string(49, 'f'));
  long long waitingMost = 0;
  for (int i = 0; i < 5000; ++i) {
    // Four /24s of loopback: 127.0.1.1, 127.0.2.1, ...
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000001u + (static_cast<uint32_t>(1 + i % 4) << 8));
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to = Loopback(meta.udpPort);
    sendto(fd, flood.data(), flood.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    if (i % 500 == 499) usleep(5000);
    // Twice amid the flood: the places are taken, never more.
    if (i % 2500 == 2499) waitingMost = std::max(waitingMost, Metric(meta.httpPort, "tessarin_meta_hints_waiting"));
  }
  usleep(500 * 1000);
  long long after = ResidentKb(meta.process.Pid());
  // Under memcheck the resident size is mostly the checker's own (shadow
  // memory, code translated as the flood reaches new paths), and leaks are
  // its to find: the bound there is looser.
  const long long boundKb = Slowdown() > 1 ? 16 * 1024 : 4 * 1024;
  EXPECT_LT(after - before, boundKb) << before << " kB before, " << after << " kB after";
  EXPECT_LE(waitingMost, 30);
  EXPECT_GT(waitingMost, 0) << "the flood outran the pace";
  EXPECT_EQ(entries("listed") + entries("restored"), 60);
  long long dropped = 0;
  for (const char* reason : {"prefix_full", "full", "displaced", "recent", "waiting"})
    dropped += Metric(meta.httpPort, std::string("tessarin_meta_hints_dropped_total{reason=\"") + reason + "\"}");
  EXPECT_GT(dropped, 1000);
  EXPECT_GT(Metric(meta.httpPort, "tessarin_meta_hints_dropped_total{reason=\"full\"}") +
                Metric(meta.httpPort, "tessarin_meta_hints_dropped_total{reason=\"displaced\"}"),
            0)
      << "four /24s of sixteen are more than thirty places";
}

// Waits until the peer closes the connection; false when it stays open.
bool ClosedWithin(int fd, int timeoutMs, std::string* received) {
  // Polls in slices of 50 ms so that the deadline is checked often even when nothing arrives.
  long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Both an orderly close (0) and a reset (negative) count as closed.
    if (n <= 0) return true;
    // Bytes that came before the close are kept, so the caller can tell a silent close from one
    // after an answer.
    received->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

TEST_F(MetaProcessTest, HttpEdgeCases) {
  // The limits are small so that the test can reach them with a few connections and short waits.
  StartMeta("requesttimeout=1\nidletimeout=2\nconnectionsperaddress=4\nmaxconnections=6\n");
  struct request_case {
    const char* name;
    std::string request;
    int status;
  };
  // The oversized header has 9000 bytes against the default maxheader of 8192. The unknown sort is
  // "<script>" in percent encoding.
  const request_case cases[] = {
      {"unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"wrong method", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"wrong method on the list", "PUT /servers.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"oversized header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"unknown sort", "GET /?sort=%3Cscript%3E HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"the page", "GET /?sort=players HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"the list", "GET /servers.json HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const request_case& c : cases) {
    // Each case has a connection of its own, so an answer that ends the connection does not
    // disturb the next case.
    int fd = ConnectTcp(meta.httpPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.request)) << c.name;
    http_response r = ReadResponse(fd, 3000 * Slowdown());
    EXPECT_EQ(r.status, c.status) << c.name;
    close(fd);
  }

  // Keep-alive: two requests on one connection.
  int fd = ConnectTcp(meta.httpPort);
  // This works because ReadResponse stops at Content-Length and does not wait for the connection
  // to end.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SendAll(fd, "GET /servers.json HTTP/1.1\r\nHost: x\r\n\r\n"));
    http_response r = ReadResponse(fd, 3000 * Slowdown());
    EXPECT_EQ(r.status, 200) << round;
    EXPECT_EQ(json::parse(r.body)["servers"].size(), 0u);
  }
  // ... and closed when idle longer than idletimeout.
  std::string rest;
  EXPECT_TRUE(ClosedWithin(fd, 4000 * Slowdown(), &rest));
  close(fd);

  // A slow client that never finishes its request is cut after requesttimeout.
  fd = ConnectTcp(meta.httpPort);
  // The blank line that ends the header is left out, so the request stays incomplete.
  ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n"));
  long long sent = NowMs();
  rest.clear();
  EXPECT_TRUE(ClosedWithin(fd, 3000 * Slowdown(), &rest));
  // The clock here starts after the sending, a little later than the metaserver's may, hence 900
  // ms and not the full second.
  EXPECT_GE(NowMs() - sent, 900);
  // The connection is cut without an answer, not even an error status.
  EXPECT_EQ(rest, "");
  close(fd);

  // Too many connections from one address, then too many in all.
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(ConnectTcp(meta.httpPort, "127.0.0.2"));
  int extra = ConnectTcp(meta.httpPort, "127.0.0.2");
  EXPECT_EQ(ReadResponse(extra, 3000 * Slowdown()).status, 503);
  close(extra);
  usleep(100 * 1000);
  // Four and two make maxconnections=6. The next client comes from an address with no connection
  // yet, so the total alone can refuse it. The held connections are silent meanwhile, so these
  // steps must fit within the short time-outs set above.
  for (int i = 0; i < 2; ++i) open.push_back(ConnectTcp(meta.httpPort, "127.0.0.3"));
  extra = ConnectTcp(meta.httpPort, "127.0.0.4");
  EXPECT_EQ(ReadResponse(extra, 3000 * Slowdown()).status, 503);
  close(extra);
  // The connections that were let in are served.
  ASSERT_TRUE(SendAll(open[0], "GET /servers.json HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(ReadResponse(open[0], 3000 * Slowdown()).status, 200);
  // Closed before the metrics are read, because Metric needs a connection too and would find the
  // six places taken.
  for (int o : open) close(o);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_http_refused_total{reason=\"connectionsperaddress\"}"), 1);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_http_refused_total{reason=\"maxconnections\"}"), 1);
}

// A request of exactly `total` header bytes as sent (request line, fields,
// the empty line), padded in one field; `body` follows the header.
std::string RequestOfHeaderSize(size_t total, const std::string& requestLine, const std::string& body = "") {
  std::string head = requestLine + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "X-Pad: ";
  size_t used = head.size() + 4;  // the pad field's CRLF and the empty line
  return head + std::string(total > used ? total - used : 0, 'a') + "\r\n\r\n" + body;
}

// The status of the answer to `request`, sent over a connection of its own,
// read as soon as the answer's head is in (an event stream never ends).
int StatusOfAnswer(int port, const std::string& request) {
  int fd = ConnectTcp(port);
  if (fd < 0 || !SendAll(fd, request)) {
    if (fd >= 0) close(fd);
    return 0;
  }
  std::string data;
  long long deadline = NowMs() + 3000 * Slowdown();
  while (data.find("\r\n\r\n") == std::string::npos && NowMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  return sscanf(data.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
}

TEST_F(MetaProcessTest, RequestHeaderIsHeldToMaxheaderExactly) {
  // Each size on either side of the limit, with a short and a long request
  // line: the HTTP library alone counts from the end of the request line,
  // and so let a header longer by its request line through.
  struct limit_case {
    int maxheader;
    std::string requestLine;
  };
  const limit_case limits[] = {
      {8192, "GET /servers.json HTTP/1.1"},
      {8192, "GET /servers.json?x=" + std::string(300, 'b') + " HTTP/1.1"},
      {1024, "GET / HTTP/1.1"},
  };
  for (const limit_case& l : limits) {
    StartMeta("maxheader=" + std::to_string(l.maxheader) + "\n");
    size_t max = static_cast<size_t>(l.maxheader);
    const std::pair<size_t, int> sizes[] = {
        {max - 1, 200}, {max, 200}, {max + 1, 431}, {max + l.requestLine.size(), 431}};
    for (const auto& size : sizes) {
      std::string request = RequestOfHeaderSize(size.first, l.requestLine);
      ASSERT_EQ(request.size(), size.first);
      EXPECT_EQ(StatusOfAnswer(meta.httpPort, request), size.second)
          << size.first << " bytes of header, maxheader " << l.maxheader << ", " << l.requestLine.size()
          << " of request line";
    }
    // A body is no part of the header: the request is read whole and answered.
    EXPECT_EQ(StatusOfAnswer(meta.httpPort, RequestOfHeaderSize(max, "POST / HTTP/1.1", "hello")), 405);
    EXPECT_EQ(StatusOfAnswer(meta.httpPort, RequestOfHeaderSize(max + 1, "POST / HTTP/1.1", "hello")), 431);
    meta.Stop();
  }
}

TEST_F(MetaProcessTest, TransferEncodingIsNoneOrOneChunked) {
  StartMeta("");
  struct coding_case {
    std::string fields;  // the Transfer-Encoding lines
    int status;
  };
  const coding_case cases[] = {
      {"", 200},
      {"Transfer-Encoding: chunked\r\n", 200},
      {"Transfer-Encoding: Chunked\r\n", 200},
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const coding_case& c : cases) {
    // An empty chunked body; without chunks the same bytes are a next request
    // the connection never reaches.
    std::string request = "GET /servers.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.fields +
                          "\r\n" + (c.fields.empty() ? "" : "0\r\n\r\n");
    EXPECT_EQ(StatusOfAnswer(meta.httpPort, request), c.status) << c.fields;
  }
}

// The live streams asked with `host` by a page whose origin is that host, as
// a page on a name that resolves to the metaserver would ask them.
struct host_answers {
  int events = 0;     // GET /events
  int upgrade = 0;    // the WebSocket to /watch/
  int page = 0;       // the watch page itself
};
host_answers AskLiveAs(int port, const std::string& host) {
  host_answers a;
  std::string fields = "Host: " + host + "\r\nOrigin: http://" + host + "\r\n";
  a.events = StatusOfAnswer(port, "GET /events HTTP/1.1\r\n" + fields + "\r\n");
  a.upgrade = StatusOfAnswer(port,
                             "GET /watch/127.0.0.1:9 HTTP/1.1\r\n" + fields +
                                 "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  a.page = StatusOfAnswer(port, "GET /watch/127.0.0.1:9 HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n");
  return a;
}

struct host_case {
  std::string host;
  bool served;  // the live streams; the pages are answered alike whatever the Host
};

void ExpectLiveServedByHost(const MetaProcess& meta, const std::vector<host_case>& cases) {
  long long refused = 0;
  for (const host_case& c : cases) {
    host_answers a = AskLiveAs(meta.httpPort, c.host);
    EXPECT_EQ(a.events, c.served ? 200 : 403) << c.host;
    EXPECT_EQ(a.upgrade, c.served ? 101 : 403) << c.host;
    // 127.0.0.1:9 is not listed: the short page that leads to the list.
    EXPECT_EQ(a.page, 404) << c.host;
    if (!c.served) refused += 2;
  }
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_live_refused_total{reason=\"host\"}"), refused);
}

TEST_F(MetaProcessTest, WithoutSitenameLiveStreamsAreForAddressesAndLocalhost) {
  StartMeta("");
  std::string port = ":" + std::to_string(meta.httpPort);
  ExpectLiveServedByHost(meta, {{"127.0.0.1" + port, true},
                                {"localhost" + port, true},
                                {"203.0.113.5", true},
                                {"rebound.example" + port, false},
                                {"127.0.0.1.rebound.example" + port, false},
                                {"", false}});
}

TEST_F(MetaProcessTest, WithSitenameLiveStreamsAreForThatNameAlone) {
  StartMeta("sitename=play.example.org\n");
  std::string port = ":" + std::to_string(meta.httpPort);
  ExpectLiveServedByHost(meta, {{"play.example.org", true},
                                {"Play.Example.Org" + port, true},
                                {"127.0.0.1" + port, false},
                                {"localhost", false},
                                {"rebound.example", false}});
}

TEST_F(MetaProcessTest, TellsTheServiceManagerItIsReadyAliveAndStopping) {
  std::string path = folder + "/notify.sock";
  int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  setenv("WATCHDOG_USEC", "400000", 1);
  StartMeta("");
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  auto next = [&]() {
    pollfd p{manager, POLLIN, 0};
    if (poll(&p, 1, 3000 * Slowdown()) <= 0) return std::string();
    char buffer[512];
    ssize_t n = recv(manager, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  };
  std::string ready = next();
  EXPECT_EQ(ready.rfind("READY=1\nMAINPID=" + std::to_string(meta.process.Pid()) + "\nSTATUS=Listening on UDP " +
                            std::to_string(meta.udpPort) + " and TCP " + std::to_string(meta.httpPort),
                        0),
            0u)
      << ready;
  EXPECT_EQ(next(), "WATCHDOG=1");
  EXPECT_EQ(next(), "WATCHDOG=1");
  meta.Stop();
  std::string last;
  for (std::string m = next(); !m.empty(); m = next()) last = m;
  EXPECT_EQ(last, "STOPPING=1");
  close(manager);
}

TEST_F(MetaProcessTest, EventStreamSendsTheListWhenItChanges) {
  StartMeta("");
  int fd = ConnectTcp(meta.httpPort);
  ASSERT_TRUE(SendAll(fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string stream;
  auto waitFor = [&](const std::string& needle) {
    long long deadline = NowMs() + 3000 * Slowdown();
    while (stream.find(needle) == std::string::npos && NowMs() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      stream.append(buffer, static_cast<size_t>(n));
    }
    return stream.find(needle) != std::string::npos;
  };
  ASSERT_TRUE(waitFor("data: {\"servers\":[]")) << stream;
  EXPECT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos) << stream;
  fakegameservers fakes;
  int game = fakes.Add();
  fakes.Start();
  fakes.Announce(game, meta.udpPort, Announcement(0, "joined"));
  EXPECT_TRUE(waitFor("\"description\":\"joined\",\"version\":\"1.3.2\",\"dedicated\":true,\"lightning\":false,"
                      "\"gametime\":5,\"players\":0"))
      << stream;
  fakes.Announce(game, meta.udpPort, Announcement(1, "joined"));
  EXPECT_TRUE(waitFor("\"players\":1")) << stream;
  close(fd);
}

}  // namespace
