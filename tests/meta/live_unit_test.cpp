// The live side's parts without sockets: what a browser may send, how an
// address must be written, the picture sent to the pages, and which follow
// gives its place to a newcomer.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser_command.h"
#include "game_view.h"
#include "live_hub.h"
#include "live_path.h"
#include "match_follower.h"
#include "message.h"
#include "page_files.h"
#include "picture_stream.h"
#include "site.h"

namespace {

using nlohmann::json;

TEST(BrowserCommand, OnlyNamesNicknamesByTheRuleAndChatWithinTheLimit) {
  struct row {
    std::string message;
    meta::browser_command::kind_t kind;
    std::string text;
  };
  const row rows[] = {
      {R"({"cmd":"LEFT"})", meta::browser_command::command, "LEFT"},
      {R"({"cmd":"SELECTIONRIGHT"})", meta::browser_command::command, "SELECTIONRIGHT"},
      {R"({"cmd":"NEWGAME"})", meta::browser_command::command, "NEWGAME"},
      {R"({"cmd":"WHOAMI"})", meta::browser_command::none, ""},
      {R"({"cmd":"left"})", meta::browser_command::none, ""},
      {R"({"cmd":"LEFT "})", meta::browser_command::none, ""},
      {R"({"cmd":1})", meta::browser_command::none, ""},
      {R"({"join":"<img/src/onerror=x>"})", meta::browser_command::join, "<img/src/onerror=x>"},
      {R"({"join":"twenty_characters_xx"})", meta::browser_command::none, ""},
      {R"({"join":"two words"})", meta::browser_command::none, ""},
      {R"({"join":"caf\u00e9"})", meta::browser_command::none, ""},
      {R"({"join":"tilde~"})", meta::browser_command::none, ""},
      {R"({"chat":"<script>x</script>"})", meta::browser_command::chat, "<script>x</script>"},
      {R"({"chat":""})", meta::browser_command::none, ""},
      {R"({"chat":"a\u0000b"})", meta::browser_command::none, ""},
      {"{\"chat\":\"" + std::string(479, 'x') + "\"}", meta::browser_command::chat, std::string(479, 'x')},
      {"{\"chat\":\"" + std::string(480, 'x') + "\"}", meta::browser_command::none, ""},
      {R"({"cmd":"LEFT","chat":"x"})", meta::browser_command::none, ""},
      {R"(["LEFT"])", meta::browser_command::none, ""},
      {"LEFT", meta::browser_command::none, ""},
      {"{\"chat\":\"\xff\"}", meta::browser_command::none, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    meta::browser_command c = meta::ParseBrowserCommand(r.message);
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.error.empty(), r.kind != meta::browser_command::none);
  }
}

// The computer is asked for by a whole number: a level, or 0 to send it away.
TEST(BrowserCommand, ComputerTakesALevelFromNoneToTheStrongest) {
  struct row {
    std::string message;
    bool taken;
    int level;
  };
  const row rows[] = {
      {R"({"computer":1})", true, 1},  {R"({"computer":5})", true, 5},     {R"({"computer":0})", true, 0},
      {R"({"computer":6})", false, 0}, {R"({"computer":-1})", false, 0},   {R"({"computer":3.5})", false, 0},
      {R"({"computer":"3"})", false, 0}, {R"({"computer":true})", false, 0}, {R"({"computer":null})", false, 0},
      {R"({"computer":99999999999999999999})", false, 0}, {R"({"computer":2,"cmd":"LEFT"})", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    meta::browser_command c = meta::ParseBrowserCommand(r.message);
    EXPECT_EQ(c.kind, r.taken ? meta::browser_command::computer : meta::browser_command::none);
    EXPECT_EQ(c.level, r.level);
    EXPECT_EQ(c.error.empty(), r.taken);
  }
}

// Other people's game servers are not the site's to fill: by default a bot
// sits only on this host's own.
TEST(Computer, BotsSitOnlyOnThisHostsServersUnlessBotserversNamesOthers) {
  struct row {
    const char* settings;  // botservers, publicaddress
    uint32_t ip;
    bool allowed;
  };
  const uint32_t own = 0xC0000205;        // 192.0.2.5, an address of this host
  const uint32_t stranger = 0xCB007107;   // 203.0.113.7
  const row rows[] = {
      {"", 0x7F000001, true},  {"", 0x7F0A0B0C, true}, {"", own, true},
      {"", stranger, false},   {"publicaddress=203.0.113.7", stranger, true},
      {"botservers=203.0.113.7", stranger, true}, {"botservers=203.0.113.8", stranger, false},
      {"botservers=all", stranger, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.settings);
    meta::metaconf config;
    char path[] = "/tmp/computer_confXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text = std::string(r.settings) + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ASSERT_EQ(config.Read(path, stderr), 0);
    unlink(path);
    EXPECT_EQ(meta::BotsMayPlayOn(r.ip, config, {own}), r.allowed);
  }
}

// The list's rows carry the note the live side gives a server (where the
// site's computer plays), and only that server's.
TEST(Computer, TheListsRowOfAServerWithTheComputerSaysSo) {
  meta::list_snapshot snapshot;
  meta::listed_server a, b;
  a.source = {0x7F000001, 9000};
  b.source = {0x7F000001, 9001};
  snapshot.servers = {a, b};
  meta::AddNotes({{meta::EndpointKey(b.source), "computer (level 3)"}}, &snapshot);
  std::vector<meta::server_row> rows = meta::RowsOf(snapshot);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].note, "");
  EXPECT_EQ(rows[1].note, "computer (level 3)");
}

// Chat goes on to other players' terminals byte for byte: the control bytes
// a browser's JSON can carry (\u001b starts a terminal's escape sequences)
// are dropped, UTF-8 passes, and the limit counts what is left.
TEST(BrowserCommand, ChatLosesItsControlBytesAndKeepsItsUtf8) {
  struct row {
    std::string chat;  // inside the JSON string, as a browser would escape it
    std::string sent;  // "" for refused
  };
  const std::string x479(479, 'x');
  const row rows[] = {
      {R"(red\u001b[31m text)", "red[31m text"},
      {R"(\u001b[2J\u001b[H)", "[2J[H"},
      {R"(a\u0001b\u001fc\u007fd)", "abcd"},
      {R"(tab\there\r\nnext)", "tabherenext"},
      {R"(\b\b\bhidden)", "hidden"},
      {R"(\u001b\u007f\t)", ""},  // nothing left: not sent
      {R"(caf\u00e9 \u2603)", "caf\xc3\xa9 \xe2\x98\x83"},
      {"\xe2\x98\x83 \xc2\xa0 \xc2\x9b", "\xe2\x98\x83 \xc2\xa0 \xc2\x9b"},  // from 0x80 on: as sent
      {R"(\u0080\u00ff)", "\xc2\x80\xc3\xbf"},
      {R"(back\\slash ~)", "back\\slash ~"},
      {x479 + R"(\u001b)", x479},  // the limit holds for the cleaned line
      {R"(\u001b)" + x479 + "x", ""},
      {R"(a\u0000\u001bb)", ""},  // a zero byte still refuses the line
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.chat);
    meta::browser_command c = meta::ParseBrowserCommand("{\"chat\":\"" + r.chat + "\"}");
    EXPECT_EQ(c.kind, r.sent.empty() ? meta::browser_command::none : meta::browser_command::chat);
    EXPECT_EQ(c.text, r.sent);
    EXPECT_EQ(c.error.empty(), !r.sent.empty());
  }
}

// The site as a browser meets it, for the live pages' routes.
struct live_site {
  meta::metaconf config;
  meta::registry list{meta::registry_limits()};
  meta::web_stats stats;
  meta::site pages{config, list, stats};

  meta::site_reply Get(const std::string& target, const char* method = "GET") {
    return pages.Respond(method, target, 0xC0000207, 0, 0);
  }
  // A game server at `ip`:`port` announces itself and answers the challenge.
  void List(uint32_t ip, int port) {
    meta::endpoint game;
    game.ip = ip;
    game.port = port;
    meta::announcement a;
    a.version = "1.3.2";
    list.Announce(game, a, 0);
    list.Answered(game, a, 1, 1, 0);
  }
};

std::string Header(const meta::site_reply& r, const std::string& name) {
  for (const auto& h : r.headers)
    if (h.first == name) return h.second;
  return "";
}

// Well formed but not listed: a short page that leads to the list, status
// 404; not well formed: a plain 404.
TEST(LiveAddress, WrittenExactlyAsTheListWritesIt) {
  live_site site;
  site.List(0xCB007105, 8550);
  const std::pair<const char*, bool> rows[] = {
      {"203.0.113.5:8550", true},  {"127.0.0.1:1", true},          {"127.0.0.1:65535", true},
      {"127.0.0.1:65536", false},  {"127.0.0.1:0", false},         {"127.0.0.1:08550", false},
      {"127.0.0.01:8550", false},  {"localhost:8550", false},      {"127.0.0.1", false},
      {"127.0.0.1:", false},       {":8550", false},               {"127.0.0.1:85a0", false},
      {"[::1]:8550", false},       {"127.0.0.1:8550/x", false},    {"127.0.0.1:+855", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(meta::WellFormedWhere(r.first), r.second) << r.first;
    for (const char* kind : {"/watch/", "/play/"}) {
      meta::site_reply page = site.Get(kind + std::string(r.first));
      EXPECT_EQ(page.status, std::string(r.first) == "203.0.113.5:8550" ? 200 : 404) << kind << r.first;
      EXPECT_EQ(page.contentType, r.second ? "text/html; charset=utf-8" : "text/plain; charset=utf-8")
          << kind << r.first;
    }
  }
  meta::site_reply posted = site.Get("/play/127.0.0.1:8550", "POST");
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(Header(posted, "Allow"), "GET, HEAD");
  EXPECT_EQ(site.Get("/play/bad", "POST").status, 405) << "the method is checked before the address";
}

// The page's route and the WebSocket's upgrade cut the path with this one function.
TEST(LivePath, CutOnceForThePageAndTheWebSocket) {
  struct row {
    const char* target;
    bool live;
    bool play;
    const char* where;
  };
  const row rows[] = {
      {"/watch/203.0.113.5:8550", true, false, "203.0.113.5:8550"},
      {"/play/203.0.113.5:8550", true, true, "203.0.113.5:8550"},
      {"/play/127.0.0.1:1?x=/watch/2", true, true, "127.0.0.1:1"},
      {"/watch/", true, false, ""},
      {"/watch/?/play/1.2.3.4:5", true, false, ""},
      {"/watch/a/b", true, false, "a/b"},
      {"/watch", false, false, ""},
      {"/play", false, false, ""},
      {"/player/1.2.3.4:5", false, false, ""},
      {"/x/watch/1.2.3.4:5", false, false, ""},
      {"/?/watch/1.2.3.4:5", false, false, ""},
      {"", false, false, ""},
  };
  for (const row& r : rows) {
    meta::live_path path;
    EXPECT_EQ(meta::ParseLivePath(r.target, &path), r.live) << r.target;
    if (!r.live) continue;
    EXPECT_EQ(path.play, r.play) << r.target;
    EXPECT_EQ(path.where, r.where) << r.target;
  }
}

TEST(LivePages, NoOutsideTextAndScriptsOnlyFromThePage) {
  live_site site;
  site.List(0x7F000001, 8550);
  site.List(0xCB007105, 9);
  for (const char* kind : {"/watch/", "/play/"}) {
    SCOPED_TRACE(kind);
    meta::site_reply page = site.Get(std::string(kind) + "127.0.0.1:8550");
    ASSERT_EQ(page.status, 200);
    ASSERT_TRUE(page.body);
    // The same page for every address: nothing of the path is written into it.
    EXPECT_EQ(*page.body, *site.Get(std::string(kind) + "203.0.113.5:9").body);
    EXPECT_EQ(page.body->find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(Header(page, "Cache-Control"), "no-store");
    EXPECT_EQ(Header(page, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'");
  }
  // An address not listed: a short page back to the list, the same for
  // every such address, with nothing of the path in it.
  for (const char* kind : {"/watch/", "/play/"}) {
    meta::site_reply page = site.Get(std::string(kind) + "192.0.2.7:8550");
    ASSERT_EQ(page.status, 404);
    ASSERT_TRUE(page.body);
    EXPECT_NE(page.body->find("<a href=\"/\">"), std::string::npos) << *page.body;
    EXPECT_EQ(page.body->find("192.0.2.7"), std::string::npos);
    EXPECT_EQ(page.body->find("<script"), std::string::npos);
    EXPECT_EQ(*page.body, *site.Get(std::string(kind) + "127.0.0.1:8551").body);
    EXPECT_EQ(Header(page, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'");
  }
  // Texts from the server reach the document only as text: no script of the
  // pages writes markup.
  for (size_t i = 0; i < meta::kPageFileCount; ++i) {
    std::string text(reinterpret_cast<const char*>(meta::kPageFiles[i].bytes), meta::kPageFiles[i].size);
    for (const char* markup : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
      EXPECT_EQ(text.find(markup), std::string::npos) << meta::kPageFiles[i].name << ": " << markup;
  }
}

void Feed(tessarin::GameView& view, const std::string& text) {
  tessarin::ServerMessage m;
  ASSERT_EQ(tessarin::ParseServerMessage(text.c_str(), text.size() + 1, m), tessarin::ParseStatus::Ok) << text;
  view.Apply(m, 1000);
}

TEST(Picture, PiecesAsBoardCellsTextsAsValidUtf8AndOnlyChangesAfterTheFirst) {
  tessarin::GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "ENEMYNICK bob");
  Feed(view, "YOURNICK alice");
  // Player 1's piece 3: box at column 5, row 0, type 4, angle 1.
  Feed(view, "ENEMYBLOCK 3 5 0 4 1");
  Feed(view, "CHAT (spy) <script> \xff");
  meta::picture_stream stream;
  ASSERT_TRUE(stream.Update(view, meta::link_status(), 7, 0));
  json full = json::parse(*stream.Full());
  EXPECT_TRUE(full["full"].get<bool>());
  EXPECT_EQ(full["seq"], 7);
  EXPECT_EQ(full["players"][0]["nick"], "alice");
  EXPECT_EQ(full["players"][1]["nick"], "bob");
  EXPECT_EQ(full["chat"][0], "(spy) <script> \xef\xbf\xbd");
  const json& piece = full["players"][1]["pieces"][0];
  EXPECT_EQ(piece["entry"], 3);
  EXPECT_EQ(piece["type"], 4);
  // Type 4 at angle 1 fills box cells (2,0) (0,1) (1,1) (2,1): shifted by (5, 0).
  EXPECT_EQ(piece["cells"], json::parse("[[7,0],[5,1],[6,1],[7,1]]"));

  // Nothing new: no message. One section changed: only that one is sent.
  EXPECT_FALSE(stream.Update(view, meta::link_status(), 7, 0));
  Feed(view, "ENEMYSCORE 300");
  ASSERT_TRUE(stream.Update(view, meta::link_status(), 8, 0));
  json changes = json::parse(*stream.Changes());
  EXPECT_FALSE(changes["full"].get<bool>());
  EXPECT_EQ(changes["seq"], 8);
  EXPECT_TRUE(changes.contains("players"));
  EXPECT_FALSE(changes.contains("board"));
  EXPECT_FALSE(changes.contains("chat"));
  EXPECT_EQ(json::parse(*stream.Full())["seq"], 8);
}

// A follower's messages say how many of the server's datagrams were not
// PINGs, so that another follower of the same server can line its own
// datagrams up with the page's; a stream that does not count leaves it out.
TEST(Picture, HeardCountTravelsInChangesAndFullPictures) {
  tessarin::GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  meta::picture_stream stream;
  ASSERT_TRUE(stream.Update(view, meta::link_status(), 5, 0, 2));
  EXPECT_EQ(stream.Changes()->rfind("{\"seq\":5,\"heard\":2,\"full\":false,", 0), 0u) << *stream.Changes();
  EXPECT_EQ(stream.Full()->rfind("{\"seq\":5,\"heard\":2,\"full\":true,", 0), 0u) << *stream.Full();

  // A PING more changes nothing on the page: no message, but the whole
  // picture a late viewer gets counts it.
  EXPECT_FALSE(stream.Update(view, meta::link_status(), 6, 0, 2));
  EXPECT_EQ(json::parse(*stream.Full())["seq"], 6);
  EXPECT_EQ(json::parse(*stream.Full())["heard"], 2);
  Feed(view, "ENEMYSCORE 300");
  ASSERT_TRUE(stream.Update(view, meta::link_status(), 8, 0, 3));
  EXPECT_EQ(json::parse(*stream.Changes())["heard"], 3);
  EXPECT_EQ(json::parse(*stream.Full())["heard"], 3);

  meta::picture_stream uncounted;
  ASSERT_TRUE(uncounted.Update(view, meta::link_status(), 8, 0));
  EXPECT_FALSE(json::parse(*uncounted.Full()).contains("heard"));
  EXPECT_FALSE(json::parse(*uncounted.Changes()).contains("heard"));
}

// The status section says each of the web side's judgements only when it
// says something, so that a page that knows none of them sees the bytes it
// always saw.
TEST(Picture, StatusCarriesEachJudgementOnlyWhenItSaysSomething) {
  meta::link_status refused;
  refused.state = "refused";
  refused.text = "We're full";
  refused.from = meta::kFromServer;
  refused.full = true;
  meta::link_status watched;
  watched.state = "following";
  watched.description = "Friday \"duel\" \xff";
  watched.viewers = 3;
  watched.link = "quiet";
  meta::link_status seated;
  seated.state = "playing";
  seated.seat = 1;
  seated.link = "ok";
  seated.arrivedDecided = true;
  const std::pair<meta::link_status, const char*> rows[] = {
      {meta::link_status(), R"({"seat":-1,"state":"connecting","text":""})"},
      {refused, R"({"from":"server","full":true,"seat":-1,"state":"refused","text":"We're full"})"},
      {watched,
       R"({"description":"Friday \"duel\" )" "\xef\xbf\xbd"  // U+FFFD for the byte that is not UTF-8
       R"(","link":"quiet","seat":-1,"state":"following","text":"","viewers":3})"},
      {seated, R"({"arrivedDecided":true,"link":"ok","seat":1,"state":"playing","text":""})"},
  };
  for (const auto& r : rows) EXPECT_EQ(meta::StatusJson(r.first), r.second);
  // The site's own refusals say whose words they are.
  EXPECT_EQ(*meta::RefusalMessage("refused", "x"),
            R"({"full":true,"seq":0,"status":{"from":"site","seat":-1,"state":"refused","text":"x"}})");
}

// The server greets every follower in the chat; the site's own greeting is
// left out, anyone else's stays, and the stream sends the chat again only
// when what it shows changed.
TEST(Picture, TheFollowersOwnJoinLineIsLeftOutOfTheChat) {
  tessarin::GameView view;
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "CHAT Join: web");
  Feed(view, "CHAT Join: web2");
  Feed(view, "CHAT alice: Join: web");
  meta::picture_stream stream;
  stream.HideChatLine("Join: web");
  ASSERT_TRUE(stream.Update(view, meta::link_status(), 3, 0));
  EXPECT_EQ(json::parse(*stream.Full())["chat"], json::parse(R"(["Join: web2","alice: Join: web"])"));
  Feed(view, "CHAT Join: web");
  EXPECT_FALSE(stream.Update(view, meta::link_status(), 4, 0)) << *stream.Changes();
}

// When every place is taken, the newcomer's match takes the place of a
// follow that shows nobody anything; a match shown to viewers keeps it,
// however quiet, unless one address keeps more than its share alone.
TEST(GiveWayOrder, NobodysFirstThenWaitingThenIdleThenTheAddressKeepingMost) {
  const uint32_t a = 0xC0000201, b = 0xC0000202;
  auto unwatched = [](long long started) {
    meta::follow_place p;
    p.unwatched = true;
    p.stage = meta::follow_stage::showing;
    p.startedMs = started;
    return p;
  };
  auto place = [](meta::follow_stage stage, uint32_t holder, int holderFollows, long long started) {
    meta::follow_place p;
    p.stage = stage;
    p.holder = holder;
    p.holderFollows = holderFollows;
    p.startedMs = started;
    return p;
  };
  const auto waiting = meta::follow_stage::waiting, showing = meta::follow_stage::showing,
             idle = meta::follow_stage::idle;
  struct row {
    const char* name;
    std::vector<meta::follow_place> places;
    int newcomerFollows;
    int chosen;
  };
  const row rows[] = {
      {"no places", {}, 0, -1},
      {"nobody watches it", {place(waiting, a, 4, 1), unwatched(9)}, 0, 1},
      {"still waiting to be let in, before one refused", {place(idle, a, 1, 1), place(waiting, b, 1, 9)}, 0, 1},
      {"refused or unanswered, before a match shown", {place(showing, a, 4, 1), place(idle, b, 1, 9)}, 0, 1},
      {"a match watched from several addresses", {place(showing, 0, 0, 1)}, 0, -1},
      {"each address keeps one", {place(showing, a, 1, 1), place(showing, b, 1, 2)}, 0, -1},
      {"one address keeps two more than the newcomer", {place(showing, b, 1, 1), place(showing, a, 2, 2)}, 0, 1},
      {"one more only: no trade back and forth", {place(showing, a, 3, 1)}, 2, -1},
      {"the address keeping most gives way first", {place(waiting, a, 1, 1), place(waiting, b, 3, 9)}, 0, 1},
      {"then the oldest", {place(waiting, a, 1, 9), place(waiting, b, 1, 1)}, 0, 1},
      {"the oldest of those nobody watches", {unwatched(9), unwatched(1), unwatched(5)}, 0, 1},
  };
  for (const row& r : rows) EXPECT_EQ(meta::GiveWayOrder(r.places, r.newcomerFollows), r.chosen) << r.name;
}

}  // namespace
