// The list of servers for --list: read from the metaserver's JSON, filtered
// for the tool, and shown safely in a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_list.h"

using namespace tessarin;

namespace {

const char kBody[] = R"({"servers":[
  {"address":"203.0.113.5","port":8550,"local":false,"description":"Friday league","version":"1.3.2",
   "dedicated":true,"lightning":true,"gametime":5,"players":1,"followers":true,"rtt_ms":3,
   "listed_since":"2026-12-16T17:00:00Z"},
  {"address":"127.0.0.1","port":8551,"local":true,"description":"on the metaserver's host","version":"1.3.2",
   "dedicated":true,"lightning":false,"gametime":-1,"players":2,"followers":true,"rtt_ms":0},
  {"address":"198.51.100.7","port":9000,"local":false,"description":"no spectators\u0007\u001b[2J","version":"x",
   "dedicated":true,"lightning":false,"gametime":2,"players":2,"followers":false,"rtt_ms":12},
  {"address":"198.51.100.8","port":"9000"},
  {"port":9001},
  {"address":"198.51.100.9","port":70000},
  "not an object"
 ],"generated":"2026-12-16T17:05:00Z"})";

// A broken entry costs only itself: three of the seven elements come through and the parse still
// succeeds.
TEST(ServerList, ReadsTheEntriesAndSkipsBrokenOnes) {
  std::vector<ListedServer> servers;
  std::string error;
  ASSERT_TRUE(ParseServerList(kBody, servers, error)) << error;
  // Must stop the test on a mismatch, since the lines below index up to servers[2].
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].address, "203.0.113.5");
  EXPECT_EQ(servers[0].port, 8550);
  EXPECT_EQ(servers[0].description, "Friday league");
  EXPECT_TRUE(servers[0].lightning);
  EXPECT_EQ(servers[0].gametime, 5);
  EXPECT_EQ(servers[0].players, 1);
  EXPECT_EQ(servers[0].rttMs, 3);
  EXPECT_TRUE(servers[1].local);
  EXPECT_FALSE(servers[2].followers);

  // Here the body as a whole is unusable, which fails the call: empty, no object at the top,
  // "servers" not an array, cut short, or not JSON.
  const char* bad[] = {"", "[]", "{\"servers\":3}", "{\"servers\":[", "<html>"};
  for (const char* body : bad) EXPECT_FALSE(ParseServerList(body, servers, error)) << body;
}

TEST(ServerList, OffersWhatTheToolCanJoin) {
  std::vector<ListedServer> servers;
  std::string error;
  ASSERT_TRUE(ParseServerList(kBody, servers, error));
  struct Case {
    ListPurpose purpose;
    bool loopback;
    std::vector<int> ports;
  };
  // Port 8551 is the local entry and 9000 the one without followers. Being full does not remove a
  // server: 9000 has two players and is still offered for play, just as 8550 with one player is
  // still offered for watching. The comparison also fixes the order, which is that of the list.
  const Case cases[] = {
      {ListPurpose::Play, false, {8550, 9000}},   // the local entry is not reachable from elsewhere
      {ListPurpose::Play, true, {8550, 8551, 9000}},
      {ListPurpose::Watch, false, {8550}},        // no spectators at 9000
      {ListPurpose::Watch, true, {8550, 8551}},
  };
  for (const Case& c : cases) {
    std::vector<int> ports;
    for (const ListedServer& server : ServersFor(servers, c.purpose, c.loopback)) ports.push_back(server.port);
    EXPECT_EQ(ports, c.ports) << static_cast<int>(c.purpose) << c.loopback;
  }
}

TEST(ServerList, LinesSaySafelyWhatEachServerIs) {
  std::vector<ListedServer> servers;
  std::string error;
  ASSERT_TRUE(ParseServerList(kBody, servers, error));
  // The state before the operator's text (it used to trail it, and was cut
  // off at 80 columns).
  EXPECT_EQ(DescribeServer(servers[0], ListPurpose::Play, true),
            "203.0.113.5:8550  1/2 players, 1 player waiting  Friday league  (5 min, lightning, spectators, 3 ms)");
  // The same server and the same 1/2 count; only the words for the state change, because one
  // seated player is an opponent to someone who wants to play but too few for a spectator.
  EXPECT_EQ(DescribeServer(servers[0], ListPurpose::Watch, true),
            "203.0.113.5:8550  1/2 players, fewer than two players  Friday league  (5 min, lightning, spectators, "
            "3 ms)");
  // Control bytes from the operator's text never reach the terminal.
  std::string line = DescribeServer(servers[2], ListPurpose::Play, true);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  // The bell and the escape byte each become one question mark. The "[2J" after them stays, being
  // plain text once the escape is gone.
  EXPECT_NE(line.find("no spectators??[2J"), std::string::npos) << line;
  EXPECT_NE(line.find("both seats taken"), std::string::npos) << line;

  struct Case {
    std::string text;
    bool utf8;
    std::string shown;
  };
  // Malformed UTF-8 gives one question mark per byte, so the cut sequence of two bytes shows two.
  // A well-formed control character gives one for the whole character, as with c2 9b. Without
  // UTF-8 the two bytes of the accented letter become two marks. Markup characters pass unchanged.
  const Case cases[] = {
      {"caf\xc3\xa9", true, "caf\xc3\xa9"},
      {"caf\xc3\xa9", false, "caf??"},
      {"bad \xff\xfe byte", true, "bad ?? byte"},
      {"cut \xe2\x82", true, "cut ??"},
      {"c1 \xc2\x9b control", true, "c1 ? control"},
      {"<script>\"'&", true, "<script>\"'&"},
      {"tab\tnew\nline\x7f", true, "tab?new?line?"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableListText(c.text, c.utf8), c.shown) << c.text;
}

TEST(ServerList, MetaserverAddressForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // An empty text means localhost, and a missing port means 8855. Bare "::1" is taken whole as a
  // host, so an IPv6 address needs brackets to carry a port. A colon with nothing before or after
  // it is refused, as are ports 0 and 99999.
  const Case cases[] = {
      {"", true, "localhost", 8855},
      {"meta.example.org", true, "meta.example.org", 8855},
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"[::1]:9001", true, "::1", 9001},
      {"::1", true, "::1", 8855},
      {"host:0", false, "", 0},
      {"host:99999", false, "", 0},
      {"host:", false, "", 0},
      {":80", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, error;
    int port = 0;
    EXPECT_EQ(ParseMetaserverAddress(c.text, host, port, error), c.ok) << c.text;
    // After a refusal only the error text is checked; the host and port in those rows are fillers.
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

}  // namespace

// However long the description, the state is within the first 80 columns;
// the order and the entry a picker opens on suit the purpose.
TEST(ServerList, StateFirstAndTheUsableServersFirst) {
  auto server = [](int port, int players) {
    ListedServer entry;
    entry.address = "203.0.113.250";
    entry.port = port;
    entry.players = players;
    entry.followers = true;
    entry.description = std::string(120, 'x');
    return entry;
  };
  struct Case {
    ListPurpose purpose;
    int players;
    const char* state;
  };
  const Case states[] = {
      {ListPurpose::Play, 0, "empty"},
      {ListPurpose::Play, 1, "1 player waiting"},
      {ListPurpose::Play, 2, "both seats taken"},
      {ListPurpose::Watch, 1, "fewer than two players"},
      {ListPurpose::Watch, 2, "match on"},
  };
  for (const Case& c : states) {
    // The "> " counts towards the width. With the five-digit port, the longest state ends at
    // column 58: 2 for the mark, 19 for address and port, 2 spaces, 13 for "1/2 players, " and 22
    // for the words. Placed after the 120-character description it would be cut off.
    std::string line = "> " + DescribeServer(server(65535, c.players), c.purpose, true);
    EXPECT_NE(line.substr(0, 78).find(c.state), std::string::npos) << line;
  }

  std::vector<ListedServer> listed = {server(1, 2), server(2, 0), server(3, 1), server(4, 2), server(5, 1)};
  struct Order {
    ListPurpose purpose;
    std::vector<int> ports;
  };
  // For play, one waiting player ranks first (3, 5), then the empty server (2), then the full ones
  // (1, 4). For watching, full servers lead and the rest follow without ranking by count: 2 with
  // nobody stays ahead of 3 with one. Ties keep the listed order.
  const Order orders[] = {
      {ListPurpose::Play, {3, 5, 2, 1, 4}},
      {ListPurpose::Watch, {1, 4, 2, 3, 5}},
  };
  for (const Order& o : orders) {
    // Sort a fresh copy each time, because ties depend on the order going in: starting from the
    // play order 3, 5, 2, 1, 4, the watch order could not be expected to end in 2, 3, 5.
    std::vector<ListedServer> sorted = listed;
    SortForPurpose(sorted, o.purpose);
    std::vector<int> ports;
    for (const ListedServer& entry : sorted) ports.push_back(entry.port);
    EXPECT_EQ(ports, o.ports);
    EXPECT_EQ(FirstUsable(sorted, o.purpose), 0);
  }
  // Nothing to watch yet: the picker opens on the first; all full: the same.
  EXPECT_EQ(FirstUsable({server(1, 1), server(2, 0)}, ListPurpose::Watch), 0);
  // The result is an index into the list as given, not a port: the server at 0 is full, so the
  // empty one at 1 is chosen.
  EXPECT_EQ(FirstUsable({server(1, 2), server(2, 0)}, ListPurpose::Play), 1);
}
