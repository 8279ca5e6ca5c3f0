// The live side's parts without sockets: what a browser may send, how an
// address must be written, and the picture sent to the pages.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "browser_command.h"
#include "game_view.h"
#include "live_pages.h"
#include "message.h"
#include "picture_stream.h"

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

TEST(LiveAddress, WrittenExactlyAsTheListWritesIt) {
  const std::pair<const char*, bool> rows[] = {
      {"203.0.113.5:8550", true},  {"127.0.0.1:1", true},          {"127.0.0.1:65535", true},
      {"127.0.0.1:65536", false},  {"127.0.0.1:0", false},         {"127.0.0.1:08550", false},
      {"127.0.0.01:8550", false},  {"localhost:8550", false},      {"127.0.0.1", false},
      {"127.0.0.1:", false},       {":8550", false},               {"127.0.0.1:85a0", false},
      {"[::1]:8550", false},       {"127.0.0.1:8550/x", false},    {"127.0.0.1:+855", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(meta::WellFormedWhere(r.first), r.second) << r.first;
    EXPECT_EQ(meta::LivePage("GET", std::string("/watch/") + r.first).status, r.second ? 200 : 404) << r.first;
  }
  EXPECT_EQ(meta::LivePage("POST", "/play/127.0.0.1:8550").status, 405);
}

TEST(LivePages, NoOutsideTextAndScriptsOnlyFromThePage) {
  meta::site_reply page = meta::LivePage("GET", "/watch/127.0.0.1:8550");
  ASSERT_TRUE(page.body);
  // The same page for every address: nothing of the path is written into it.
  EXPECT_EQ(*page.body, *meta::LivePage("GET", "/watch/203.0.113.5:9").body);
  EXPECT_EQ(page.body->find("innerHTML"), std::string::npos);
  EXPECT_EQ(meta::LivePage("GET", "/play/127.0.0.1:8550").body->find("innerHTML"), std::string::npos);
  bool csp = false;
  for (const auto& h : page.headers) csp = csp || (h.first == "Content-Security-Policy" &&
                                                  h.second.find("connect-src 'self'") != std::string::npos);
  EXPECT_TRUE(csp);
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

}  // namespace
