// What readers see of the servers' untrusted descriptions: the same text in
// the JSON (once decoded) and on the page, and never markup or a crash.
#include "list_render.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using meta::server_row;

server_row Row(const std::string& description, int players = 0, int port = 8550) {
  server_row r;
  r.address = "203.0.113.5";
  r.port = port;
  r.info.dedicated = 1;
  r.info.gametime = -1;
  r.info.players = players;
  r.info.followers = 1;
  r.info.version = "1.3.2";
  r.info.description = description;
  r.rttMs = 3;
  r.listedSince = 1797440400;  // 2026-12-16T17:00:00Z
  return r;
}

struct hostile {
  const char* name;
  std::string bytes;
  std::string shown;  // the text a reader decodes
};

const std::vector<hostile>& HostileDescriptions() {
  static const std::vector<hostile> cases = {
      {"script", "<script>alert(1)</script>", "<script>alert(1)</script>"},
      {"image", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"quotes", "\"a\" 'b' & c", "\"a\" 'b' & c"},
      {"inner 0x01", "one\x01two", "one\x01two"},
      {"control bytes", "bell\x07 esc\x1b[31m cr\r lf\n tab\t del\x7f", "bell\x07 esc\x1b[31m cr\r lf\n tab\t del\x7f"},
      {"not UTF-8", "caf\xe9 \xff\xfe \x80", "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd"},
      {"UTF-8", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  return cases;
}

TEST(Render, JsonHasTheAgreedFieldsInOrder) {
  std::string json = meta::ServersJson({Row("Friday league", 1)}, 1797440700);
  EXPECT_EQ(json,
            "{\"servers\":[{\"address\":\"203.0.113.5\",\"port\":8550,\"local\":false,\"description\":\"Friday "
            "league\",\"version\":\"1.3.2\",\"dedicated\":true,\"lightning\":false,\"gametime\":-1,\"players\":1,"
            "\"followers\":true,\"rtt_ms\":3,\"listed_since\":\"2026-12-16T17:00:00Z\"}],\"generated\":\"2026-12-"
            "16T17:05:00Z\"}");
  EXPECT_EQ(meta::ServersJson({}, 1797440700), "{\"servers\":[],\"generated\":\"2026-12-16T17:05:00Z\"}");
}

// The list as nlohmann writes it, a document of the rows dumped with U+FFFD
// for bad bytes and DEL escaped: the bytes clients have always read, which
// the list's own writer must match exactly.
std::string ReferenceJson(const std::vector<server_row>& rows, time_t generated) {
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const server_row& r : rows) {
    nlohmann::ordered_json j;
    j["address"] = r.address;
    j["port"] = r.port;
    j["local"] = r.local;
    j["description"] = r.info.description;
    j["version"] = r.info.version;
    j["dedicated"] = r.info.dedicated == 1;
    j["lightning"] = r.info.lightning == 1;
    j["gametime"] = r.info.gametime;
    j["players"] = r.info.players;
    j["followers"] = r.info.followers == 1;
    j["rtt_ms"] = r.rttMs;
    j["listed_since"] = meta::IsoTime(r.listedSince);
    servers.push_back(j);
  }
  nlohmann::ordered_json list;
  list["servers"] = std::move(servers);
  list["generated"] = meta::IsoTime(generated);
  std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string escaped;
  for (char c : text) escaped += c == '\x7f' ? std::string("\\u007f") : std::string(1, c);
  return escaped;
}

TEST(Render, JsonMatchesTheLibraryWritingOfTheSameRows) {
  std::vector<server_row> rows;
  for (const hostile& h : HostileDescriptions()) rows.push_back(Row(h.bytes));
  const std::string more[] = {"", "back\\slash \"quoted\" /slash/", "tab\there\x01", "\xc3", "ends mid-letter \xe2\x9c",
                        "\xed\xa0\x80 surrogate", "over\xc0\xaflong", std::string(49, 'x')};
  for (const std::string& d : more) rows.push_back(Row(d));
  // Every field away from its usual value somewhere, and listing times
  // that repeat and change between neighbours.
  for (size_t i = 0; i < rows.size(); ++i) {
    server_row& r = rows[i];
    r.port = static_cast<int>(i * 4099 % 65536);
    r.local = i % 2 == 0;
    r.info.dedicated = static_cast<int>(i % 2);
    r.info.lightning = static_cast<int>(i / 2 % 2);
    r.info.gametime = i % 3 == 0 ? -1 : static_cast<int>(i % 61);
    r.info.players = static_cast<int>(i % 3);
    r.info.followers = static_cast<int>(i / 3 % 2);
    r.rttMs = i % 4 == 0 ? -1 : static_cast<int>(i * 37);
    r.listedSince = 1797440400 + static_cast<time_t>(i / 3) * 61;
  }
  rows[1].info.version = "1.3.2\"\\";
  rows[2].address = "127.0.0.1";
  for (size_t n : {size_t{0}, size_t{1}, rows.size()}) {
    std::vector<server_row> some(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(meta::ServersJson(some, 1797440700), ReferenceJson(some, 1797440700)) << n << " rows";
  }
}

TEST(Render, HostileDescriptionsDecodeToTheSameTextInJsonAndPage) {
  for (const hostile& h : HostileDescriptions()) {
    std::string json = meta::ServersJson({Row(h.bytes)}, 0);
    for (unsigned char c : json) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << h.name << ": a raw control byte in JSON";
    nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["servers"][0]["description"].get<std::string>(), h.shown) << h.name;
    EXPECT_EQ(meta::DisplayText(h.bytes), h.shown) << h.name;

    std::string html = meta::HtmlText(h.bytes);
    EXPECT_EQ(html.find_first_of("<>\"'"), std::string::npos) << h.name;
    for (unsigned char c : html) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << h.name << ": a raw control byte in HTML";
    std::string page = meta::ListPage({Row(h.bytes)}, meta::sort_key::players, 0);
    EXPECT_NE(page.find("<td class=\"description\">" + html + "</td>"), std::string::npos) << h.name;
  }
  EXPECT_EQ(meta::HtmlText("<img src=x onerror=\"a\">&"), "&lt;img src=x onerror=&quot;a&quot;&gt;&amp;");
  EXPECT_EQ(meta::HtmlText("a\rb\x01"), "a&#13;b&#1;");
  EXPECT_NE(meta::ServersJson({Row("\x01\x1f")}, 0).find("\\u0001\\u001f"), std::string::npos);
  EXPECT_NE(meta::ServersJson({Row("x\x7f")}, 0).find("x\\u007f"), std::string::npos);
}

// An empty list is where a newcomer would be stuck: it says how to list a
// server and how to try everything on one computer.
TEST(Render, PageSaysWhenTheListIsEmptyWhatToDoNextAndLinksEachSortOrder) {
  std::string page = meta::ListPage({}, meta::sort_key::players, 0);
  EXPECT_NE(page.find("No game servers are listed right now."), std::string::npos);
  for (const char* next : {"contactmetaserver=1", "docs/metaserver.md", "bash scripts/demo.sh --web"})
    EXPECT_NE(page.find(next), std::string::npos) << next;
  EXPECT_NE(meta::NoSeatPage().find("bash scripts/demo.sh --web"), std::string::npos);
  for (const char* key : {"description", "address", "players", "gametime", "rtt", "since"}) {
    EXPECT_NE(page.find(std::string("<a href=\"/?sort=") + key + "\">"), std::string::npos) << key;
    meta::sort_key parsed;
    EXPECT_TRUE(meta::ParseSortKey(key, &parsed));
    EXPECT_STREQ(meta::SortKeyName(parsed), key);
  }
  meta::sort_key parsed;
  EXPECT_FALSE(meta::ParseSortKey("<script>", &parsed));
  EXPECT_TRUE(meta::ParseSortKey("waiting", &parsed));
  EXPECT_EQ(parsed, meta::sort_key::waiting);
}

// The page is list.html with the table where its marker stood: the rows and
// the status line come with the page, and its script only ever replaces them
// with the rows of a newer page.
TEST(Render, PageIsItsFileAroundTheTable) {
  std::string page = meta::ListPage({Row("Friday league", 1)}, meta::sort_key::rtt, 1797440700);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(page.find("<!--servers-->"), std::string::npos);
  size_t table = page.find("<table>");
  size_t rows = page.find("<tbody id=\"servers\" data-sort=\"rtt\" data-count=\"1\">");
  size_t status = page.find("<p id=\"status\">List of 2026-12-16 17:05:00 UTC.</p>");
  size_t script = page.find("<script src=\"/pages/list.js\"></script>");
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(rows, std::string::npos);
  ASSERT_NE(status, std::string::npos);
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(page.find("<h1>Tessarin servers</h1>"), table);
  EXPECT_LT(table, rows);
  EXPECT_LT(rows, status);
  EXPECT_LT(status, script);
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST(Render, PageShowsEachColumn) {
  server_row r = Row("Friday league", 1);
  r.info.lightning = 1;
  std::string page = meta::ListPage({r}, meta::sort_key::players, 0);
  for (const char* cell : {"203.0.113.5:8550", ">1/2<", ">yes<", ">on<", ">not set<", ">3 ms<",
                           ">2026-12-16 17:00:00 UTC<"})
    EXPECT_NE(page.find(cell), std::string::npos) << cell;
  r.local = true;
  r.info.gametime = 5;
  page = meta::ListPage({r}, meta::sort_key::players, 0);
  EXPECT_NE(page.find("(this host only)"), std::string::npos);
  EXPECT_NE(page.find(">5 min<"), std::string::npos);
}

// A server listed by PONGs alone says so in the JSON, after every field
// verified servers have, and on the page, where it has no watch link (the
// live side follows verified servers only); a verified row is unchanged.
TEST(Render, UnverifiedServersAreMarkedInJsonAndPage) {
  server_row verified = Row("proven", 1, 8550), unverified = Row("says anything", 1, 8551);
  unverified.unverified = true;
  std::string json = meta::ServersJson({verified, unverified}, 1797440700);
  std::string proven = meta::ServersJson({verified}, 1797440700);
  std::string provenRow = proven.substr(12, proven.find("}]") + 1 - 12);
  EXPECT_EQ(json.compare(12, provenRow.size(), provenRow), 0) << json;
  EXPECT_NE(json.find("\"listed_since\":\"2026-12-16T17:00:00Z\",\"unverified\":true}]"), std::string::npos) << json;
  nlohmann::json parsed = nlohmann::json::parse(json);
  EXPECT_FALSE(parsed["servers"][0].contains("unverified"));
  EXPECT_EQ(parsed["servers"][1]["unverified"], true);

  std::string page = meta::ListPage({verified, unverified}, meta::sort_key::players, 0);
  EXPECT_NE(page.find("203.0.113.5:8551<span class=\"unverified\"> unverified</span></td>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("href=\"/watch/203.0.113.5:8550\""), std::string::npos);
  EXPECT_EQ(page.find("href=\"/watch/203.0.113.5:8551\""), std::string::npos);
  EXPECT_EQ(meta::ListPage({verified}, meta::sort_key::players, 0).find("unverified"), std::string::npos);
}

TEST(Render, SortOrders) {
  std::vector<server_row> rows = {Row("b", 0, 3), Row("c", 2, 1), Row("a", 1, 2)};
  rows[0].rttMs = 1;
  rows[1].rttMs = 9;
  rows[2].rttMs = 5;
  struct order {
    meta::sort_key key;
    std::string descriptions;
  };
  const order orders[] = {{meta::sort_key::players, "cab"},
                          {meta::sort_key::description, "abc"},
                          {meta::sort_key::address, "cab"},
                          {meta::sort_key::rtt, "bac"},
                          {meta::sort_key::waiting, "abc"}};
  for (const order& o : orders) {
    std::vector<server_row> sorted = rows;
    meta::SortRows(&sorted, o.key);
    std::string got;
    for (const server_row& r : sorted) got += r.info.description;
    EXPECT_EQ(got, o.descriptions) << meta::SortKeyName(o.key);
  }
}

// The page's own order puts a waiting player first, then the servers with
// both seats free, then the full ones and those not proven by a challenge
// (no seat there for a newcomer); "Play now" takes the first free seat of
// that order, so that it goes where the page's top row says.
TEST(Render, WaitingOrderAndPlayNowPutTheWaitingPlayerFirst) {
  auto row = [](const char* description, int players, int port, bool unverified = false) {
    server_row r = Row(description, players, port);
    r.unverified = unverified;
    return r;
  };
  struct order_case {
    const char* name;
    std::vector<server_row> rows;
    std::string order;    // the descriptions in the waiting order
    std::string playNow;  // where "Play now" seats
  };
  const order_case cases[] = {
      {"someone waits", {row("full", 2, 1), row("empty", 0, 2), row("waits", 1, 3)}, "waits empty full",
       "203.0.113.5:3"},
      {"two wait: as the players order ties them",
       {row("zed", 1, 1), row("ann", 1, 2), row("empty", 0, 3)}, "ann zed empty", "203.0.113.5:2"},
      {"nobody waits: the emptiest", {row("full", 2, 1), row("empty", 0, 2)}, "empty full", "203.0.113.5:2"},
      {"an unverified row never seats", {row("says one waits", 1, 1, true), row("empty", 0, 2)},
       "empty says one waits", "203.0.113.5:2"},
      {"no free seat", {row("full", 2, 1), row("unverified", 0, 2, true)}, "full unverified", ""},
      {"nothing listed", {}, "", ""},
  };
  for (const order_case& c : cases) {
    std::vector<server_row> rows = c.rows;
    meta::SortRows(&rows, meta::sort_key::waiting);
    std::string got;
    for (const server_row& r : rows) got += (got.empty() ? "" : " ") + r.info.description;
    EXPECT_EQ(got, c.order) << c.name;
    EXPECT_EQ(meta::PlayNowWhere(rows), c.playNow) << c.name;
  }
}

// Play where a seat is free, Watch where spectators are allowed, neither
// where the server is not proven; a waiting player is said in words; the
// site's note on a row is shown, as text.
TEST(Render, RowsOfferPlayAndWatchWhereTheyCan) {
  struct row_case {
    int players;
    bool followers;
    bool unverified;
    bool play, watch, waits;
  };
  const row_case cases[] = {
      {0, true, false, true, true, false},   {1, true, false, true, true, true},
      {2, true, false, false, true, false},  {1, false, false, true, false, true},
      {2, false, false, false, false, false}, {1, true, true, false, false, false},
      {0, false, true, false, false, false},
  };
  for (const row_case& c : cases) {
    server_row r = Row("Friday league", c.players);
    r.info.followers = c.followers;
    r.unverified = c.unverified;
    std::string page = meta::ListPage({r}, meta::sort_key::waiting, 0);
    std::string name = std::to_string(c.players) + " players, followers " + std::to_string(c.followers) +
                       ", unverified " + std::to_string(c.unverified);
    EXPECT_EQ(page.find("<a class=\"play\" href=\"/play/203.0.113.5:8550\">Play</a>") != std::string::npos, c.play)
        << name;
    EXPECT_EQ(page.find("<a class=\"watch\" href=\"/watch/203.0.113.5:8550\">Watch</a>") != std::string::npos,
              c.watch)
        << name;
    EXPECT_EQ(page.find("1 player waiting \u2014 play now") != std::string::npos, c.waits) << name;
    EXPECT_EQ(page.find("<tr class=\"waiting\">") != std::string::npos, c.waits) << name;
  }
  server_row r = Row("Friday league", 1);
  EXPECT_EQ(meta::ListPage({r}, meta::sort_key::waiting, 0).find("class=\"note\""), std::string::npos);
  r.note = "computer (level 3) <b>";
  std::string page = meta::ListPage({r}, meta::sort_key::waiting, 0);
  EXPECT_NE(page.find("<span class=\"note\">computer (level 3) &lt;b&gt;</span>"), std::string::npos) << page;
  EXPECT_EQ(meta::ServersJson({r}, 0), meta::ServersJson({Row("Friday league", 1)}, 0))
      << "the note is the page's, not in the JSON";
}

// Descriptions sort as readers see them: a byte that is not UTF-8 shows as
// U+FFFD (EF BF BD), after a check mark (E2 9C 93), though 0xC0 comes first
// as a raw byte.
TEST(Render, DescriptionsSortAsShown) {
  for (meta::sort_key key : {meta::sort_key::description, meta::sort_key::players}) {
    std::vector<server_row> rows = {Row("\xc0", 1, 1), Row("\xe2\x9c\x93", 1, 2), Row("plain", 1, 3)};
    meta::SortRows(&rows, key);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].port, 3) << meta::SortKeyName(key);
    EXPECT_EQ(rows[1].port, 2) << meta::SortKeyName(key);
    EXPECT_EQ(rows[2].port, 1) << meta::SortKeyName(key);
  }
}

}  // namespace
