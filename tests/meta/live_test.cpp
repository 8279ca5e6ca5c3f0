// Watching and playing in a browser, tested with the real programs on
// 127.0.0.1: tessarin-meta, tessarind announcing itself to it, two
// tessarin-bots and tessarin-watch as the terminal spectator, and WebSocket
// and HTTP clients standing in for browsers (meta_harness.h starts the
// metaserver and asks it over HTTP). Fake game servers (fakegameservers.h:
// UDP sockets of the test that announce themselves and answer PINGs) show byte
// for byte what the web side sends to a server, and that it sends nothing
// elsewhere.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "game_view.h"
#include "message.h"
#include "meta_harness.h"
#include "picture_stream.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// A browser's WebSocket, blocking, with a receive time-out.
class viewer {
 public:
  viewer() = default;
  // A browser at another loopback address (127.0.0.2, ...), as the
  // per-address limits count it.
  explicit viewer(const std::string& from) : from_(from) {}
  // Connects and shakes hands; the status of a refused upgrade in *status.
  bool Open(int port, const std::string& path, const std::string& origin = "", int* status = nullptr,
            int receiveBuffer = 0, const std::string& forwardedFor = "") {
    beast::error_code ec;
    ws_.next_layer().open(tcp::v4(), ec);
    if (!from_.empty()) ws_.next_layer().bind(tcp::endpoint(asio::ip::make_address_v4(from_), 0), ec);
    if (ec) return false;
    if (receiveBuffer > 0) ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator([origin, forwardedFor](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
      if (!forwardedFor.empty()) request.set("X-Forwarded-For", forwardedFor);
    }));
    websocket::response_type response;
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), path, ec);
    if (status != nullptr) *status = response.result_int();
    return !ec;
  }
  // One message within `timeoutMs`; false when none came or the socket closed.
  // The read stays pending between calls, so that nothing is lost.
  bool Read(std::string* text, int timeoutMs) {
    long long until = NowMs() + timeoutMs;
    for (;;) {
      if (!received_.empty()) {
        *text = received_.front();
        received_.erase(received_.begin());
        return true;
      }
      if (closed_) return false;
      if (!reading_) {
        reading_ = true;
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
          reading_ = false;
          if (ec) {
            closed_ = true;
            return;
          }
          received_.push_back(beast::buffers_to_string(buffer_.data()));
          buffer_.consume(buffer_.size());
        });
      }
      long long left = until - NowMs();
      if (left <= 0) return false;
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(left));
    }
  }
  // Reads and merges messages into the picture until `done` holds or time is up.
  template <typename Predicate>
  bool ReadUntil(Predicate done, int timeoutMs) {
    long long until = NowMs() + timeoutMs;
    std::string text;
    while (NowMs() < until) {
      if (done(picture)) return true;
      if (!Read(&text, static_cast<int>(until - NowMs()))) {
        if (closed_) return done(picture);
        continue;
      }
      Merge(text);
    }
    return done(picture);
  }
  void Merge(const std::string& text) {
    json message = json::parse(text);
    ++messages;
    if (message.value("full", false)) picture = json::object();
    if (messages == 1) firstWasFull = message.value("full", false);
    for (auto& item : message.items()) picture[item.key()] = item.value();
  }
  void Send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
  }
  void Close() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
    io_.restart();
    io_.poll();
  }
  bool Closed() const { return closed_; }

  json picture = json::object();
  int messages = 0;
  bool firstWasFull = false;

 private:
  std::string from_;
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
  std::vector<std::string> received_;
  bool reading_ = false;
  bool closed_ = false;
};

// A check for WaitForList: every one of `ports` is on the list.
std::function<bool(const json&)> ListsAll(std::vector<int> ports) {
  return [ports](const json& list) {
    for (int port : ports)
      if (FindServer(list, port).is_null()) return false;
    return true;
  };
}

// The header a proxy in front adds ("" for none).
std::string ForwardedFor(const std::string& addresses) {
  return addresses.empty() ? "" : "X-Forwarded-For: " + addresses + "\r\n";
}

// The metaserver as these tests run it: PINGs five times a second, so that a
// server is listed at once, and its saved list in the test's folder.
std::string LiveSettings(const std::string& folder) {
  return "pinginterval=200\nstatefile=" + folder + "/servers.state\n";
}

// The picture a terminal spectator's lines give, read back with the client
// library: tessarin-watch --plain prints every message it handled.
tessarin::GameView SpectatorView(const std::string& lines) {
  tessarin::GameView view;
  std::istringstream in(lines);
  std::string line;
  tessarin::ServerMessage message;
  while (std::getline(in, line)) {
    if (tessarin::ParseServerMessage(line.c_str(), line.size(), message) != tessarin::ParseStatus::Ok) continue;
    // A refusal before the spectator got in: it asked again afresh.
    if (message.kind == tessarin::MessageKind::ConnectionDenied) view = tessarin::GameView();
    view.Apply(message, 0);
  }
  return view;
}

json PictureOf(const tessarin::GameView& view) {
  meta::picture_stream stream;
  stream.Update(view, meta::link_status(), 0, 0);
  return json::parse(*stream.Full());
}

// What both pictures must agree on: everything but the clock, pings and chat
// (those are reported on timers, and the chat holds the followers' own joins),
// and whether both players are still there (they leave after the game).
json GamePart(json picture) {
  picture["game"].erase("presence");
  json part = {{"board", picture["board"]}, {"game", picture["game"]}, {"last", picture["last"]}};
  for (json& player : picture["players"]) player.erase("ping");
  part["players"] = picture["players"];
  return part;
}

// A tessarind with short games that announces itself to the metaserver.
class game_server {
 public:
  bool Start(const std::string& folder, int metaPort, bool followers = true) {
    port_ = FreeUdpPort();
    std::string config = folder + "/server.conf";
    std::ostringstream text;
    text << "port=" << port_ << "\nfollowers=" << (followers ? 1 : 0) << "\ncontactmetaserver=1\n"
         << "gametime=1\ndroptime=1\nshoottime=4\nnewblocktime=20\ntimeout=3000\n"
         << "noshoottime=500\npingtimerate=50\ntimeupdaterate=50\n";
    if (!WriteWholeFile(config, text.str())) return false;
    setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(metaPort)).c_str(), 1);
    return process_.Start({TESSARIND_PATH, config}, folder + "/server.txt");
  }
  int Port() const { return port_; }
  childprocess& Process() { return process_; }

 private:
  int port_ = 0;
  childprocess process_;
};

// The state of the follower or seat the picture shows ("" before the first message).
std::string State(const json& picture) {
  return picture.contains("status") ? picture["status"]["state"].get<std::string>() : "";
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(LiveWatch, TheStreamShowsTheGameTheTerminalSpectatorSawFromOneFollower) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "watchlinger=2\n")) << meta.Output();
  game_server server;
  ASSERT_TRUE(server.Start(folder, meta.udpPort));
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({server.Port()}))) << meta.Output();
  const std::string path = "/watch/127.0.0.1:" + std::to_string(server.Port());

  // The list page links the server to its watch page.
  http_response page = HttpGet(meta.httpPort, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("href=\"" + path + "\""), std::string::npos);

  // Two viewers before there is anything to watch: refused in the server's
  // words, followed again when the list says that players came.
  viewer first, second;
  ASSERT_TRUE(first.Open(meta.httpPort, path));
  ASSERT_TRUE(second.Open(meta.httpPort, path));
  ASSERT_TRUE(first.ReadUntil([](const json& p) { return State(p) == "refused"; }, 5000))
      << first.picture.dump();
  EXPECT_EQ(first.picture["status"]["text"], "Not enough players to follow!");

  std::string port = std::to_string(server.Port());
  childprocess alice, bob, eve;
  ASSERT_TRUE(alice.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "alice", "--games", "1", "--wait-watcher"},
                          folder + "/alice.txt"));
  ASSERT_TRUE(bob.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "bob", "--games", "1", "--wait-watcher"},
                        folder + "/bob.txt"));
  ASSERT_TRUE(first.ReadUntil([](const json& p) { return State(p) == "following"; }, 10000))
      << first.picture.dump();
  ASSERT_TRUE(eve.Start({TESSARIN_WATCH_PATH, "--port", port, "--nick", "eve", "--plain", "--retry", "20", "--games",
                         "1"},
                        folder + "/eve.txt"));

  auto decided = [](const json& p) { return p.contains("game") && !p["game"]["winner"].is_null(); };
  auto never = [](const json&) { return false; };
  // Both viewers read as the game goes.
  long long until = NowMs() + 90000;
  while (!decided(first.picture) && NowMs() < until) {
    first.ReadUntil(decided, 100);
    second.ReadUntil(never, 5);
  }
  ASSERT_TRUE(decided(first.picture)) << first.picture.dump();
  // A viewer that comes after the game gets the whole picture at once.
  viewer late;
  ASSERT_TRUE(late.Open(meta.httpPort, path));
  std::string text;
  ASSERT_TRUE(late.Read(&text, 3000));
  late.Merge(text);
  EXPECT_TRUE(late.firstWasFull);
  EXPECT_TRUE(decided(late.picture));
  // eve's arrival: a slow run (under memcheck) may decide the game before
  // eve's retries get her in, and the server then tells the followers later.
  auto eveJoined = [](const json& p) { return CountOf(p["chat"].dump(), "Join: eve") > 0; };
  long long eveBy = NowMs() + 20000;
  while (!eveJoined(first.picture) && NowMs() < eveBy) {
    first.ReadUntil(eveJoined, 100);
    second.ReadUntil(never, 5);
    late.ReadUntil(never, 5);
  }
  // The second viewer, read only in passing so far, catches up with the
  // result (a slow run leaves it well behind); then what trails the result,
  // or eve's arrival, in the same frame.
  EXPECT_TRUE(second.ReadUntil(decided, 20000)) << second.picture.dump();
  first.ReadUntil(never, 400);
  second.ReadUntil(never, 400);
  late.ReadUntil(never, 100);
  int status = -1;
  ASSERT_TRUE(eve.WaitForExit(20000, status)) << ReadWholeFile(folder + "/eve.txt");
  EXPECT_EQ(status, 0);

  std::string eveLines = ReadWholeFile(folder + "/eve.txt");
  json spectator = PictureOf(SpectatorView(eveLines));
  EXPECT_EQ(GamePart(first.picture), GamePart(spectator)) << eveLines;
  EXPECT_EQ(GamePart(second.picture), GamePart(spectator));
  EXPECT_EQ(GamePart(late.picture), GamePart(spectator));
  EXPECT_EQ(first.picture["board"].get<std::string>().size(), 392u);
  EXPECT_TRUE(first.firstWasFull);
  // Each piece is its four cells on the board.
  for (const json& player : first.picture["players"])
    for (const json& piece : player["pieces"]) EXPECT_EQ(piece["cells"].size(), 4u) << piece.dump();

  // One follower for both viewers: the server announced one "web" (the
  // site's own, left out of the picture's chat) and eve.
  std::string chat = first.picture["chat"].dump();
  EXPECT_EQ(CountOf(chat, "Join: web"), 0) << chat;
  EXPECT_EQ(CountOf(chat, "Join: web2"), 0) << chat;
  EXPECT_EQ(CountOf(chat, "Join: eve"), 1) << chat;
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_matches_followed"), 1);

  // The follower goes two seconds (watchlinger) after the last viewer.
  first.Close();
  second.Close();
  late.Close();
  EXPECT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_viewers") == 0; }, 3000));
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_matches_followed"), 1);
  EXPECT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_matches_followed") == 0; }, 5000));
  EXPECT_TRUE(meta.process.Running());
}

// A game server as the web side sees it: one of the test's fake game servers
// that announces itself (two players, spectators allowed) and answers the
// metaserver's PINGs; the test reads what else it received as texts and
// scripts its answers.
class fake_server {
 public:
  fake_server(fakegameservers& servers, int metaPort, bool announce = true, const std::string& description = "fake",
              const char* host = "127.0.0.1")
      : servers_(servers), index_(servers.Add(host)) {
    if (announce) servers_.Announce(index_, metaPort, Announcement(2, description, -1));
  }
  // Says nothing to its clients while hushed (fakegameservers.h).
  void Hush(bool hushed) { servers_.Hush(index_, hushed); }
  int Port() const { return servers_.Port(index_); }
  void Answer(const std::string& received, const std::string& reply) { servers_.Reply(index_, received, reply); }
  void ReplyAll(const std::string& received, const std::vector<std::string>& replies) {
    servers_.ReplyAll(index_, received, replies);
  }
  // Lets the follower that sends `follow` in, with the whole state of a
  // decided game, as a real server would.
  void LetIn(const std::string& follow) {
    std::vector<std::string> replies{"CONNECTIONACCEPTED"};
    for (const std::string& text : fakegameservers::DecidedGame()) replies.push_back(text);
    servers_.ReplyAll(index_, follow, replies);
  }
  // Every datagram must carry its text and exactly one zero byte, at the end.
  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const std::string& bytes : servers_.Received(index_))
      texts.push_back(IsOneText(bytes) ? TextOf(bytes) : "unterminated: " + TextOf(bytes));
    return texts;
  }
  void AnswerFollow(fakegameservers::follow_answer how) { servers_.AnswerFollow(index_, how); }
  // Sends a text to the last client that sent something.
  void SendToClient(const std::string& text) { servers_.SendToLastSender(index_, text); }
  bool WaitFor(const std::string& text, int timeoutMs) const {
    return Eventually([&] {
      auto all = Received();
      return std::find(all.begin(), all.end(), text) != all.end();
    }, timeoutMs);
  }
  int Count(const std::string& text) const {
    auto all = Received();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }

 private:
  fakegameservers& servers_;
  int index_;
};

// The page's status line as "state: text", once it begins with `until`.
std::string StatusOf(viewer& v, int timeoutMs, const std::string& until = "") {
  v.ReadUntil([&](const json& p) {
    if (!p.contains("status")) return false;
    std::string line = p["status"]["state"].get<std::string>() + ": " + p["status"]["text"].get<std::string>();
    return line.compare(0, until.size(), until) == 0;
  }, timeoutMs);
  return v.picture.contains("status") ? v.picture["status"]["state"].get<std::string>() + ": " +
                                            v.picture["status"]["text"].get<std::string>()
                                      : "no status";
}

TEST(LiveSafety, OnlyListedServersOnlyCommandsByNameAndEveryCapAnswers) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "maxviewers=2\nmaxfollowed=1\nseatsperaddress=1\n"))
      << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  fake_server listed(servers, meta.udpPort), other(servers, meta.udpPort), silent(servers, meta.udpPort);
  fake_server trap(servers, meta.udpPort, false);  // never announced: must hear nothing
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({listed.Port(), other.Port(), silent.Port()})))
      << meta.Output();
  const std::string a = "127.0.0.1:" + std::to_string(listed.Port());
  const std::string t = std::to_string(trap.Port());

  struct refused_case {
    const char* name;
    std::string path;
    int pageStatus;  // GET of the same path
  };
  const refused_case unlisted[] = {
      {"an address not on the list", "/watch/127.0.0.1:" + t, 404},
      {"play on an address not on the list", "/play/127.0.0.1:" + t, 404},
      {"a name instead of the address", "/watch/localhost:" + std::to_string(listed.Port()), 404},
      {"leading zeros in the address", "/watch/127.000.000.001:" + std::to_string(listed.Port()), 404},
      {"a leading zero in the port", "/play/127.0.0.1:0" + std::to_string(listed.Port()), 404},
      {"no port", "/watch/127.0.0.1", 404},
  };
  for (const refused_case& c : unlisted) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HttpGet(meta.httpPort, c.path).status, c.pageStatus);
    viewer v;
    ASSERT_TRUE(v.Open(meta.httpPort, c.path));
    EXPECT_EQ(StatusOf(v, 3000), "refused: this address is not on the list of servers");
    EXPECT_TRUE(v.ReadUntil([](const json&) { return false; }, 300) || v.Closed());
  }

  // A page of another site may not open the stream; this site's own may.
  EXPECT_EQ(UpgradeStatus(meta.httpPort, "/watch/" + a, "http://evil.example"), 403);
  EXPECT_EQ(UpgradeStatus(meta.httpPort, "/watch/" + a, "http://127.0.0.1:1"), 403);
  EXPECT_EQ(UpgradeStatus(meta.httpPort, "/watch/" + a, "null"), 403);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_live_refused_total{reason=\"origin\"}"), 3);
  viewer own;
  ASSERT_TRUE(own.Open(meta.httpPort, "/watch/" + a, "http://127.0.0.1:" + std::to_string(meta.httpPort)));

  // The follower asks with its nickname, then the next one while in use,
  // and answers the server's PINGs.
  ASSERT_TRUE(listed.WaitFor("FOLLOW web", 3000));
  listed.Answer("FOLLOW web", "CONNECTIONDENIED Nickname in use!");
  listed.LetIn("FOLLOW web2");
  ASSERT_TRUE(listed.WaitFor("FOLLOW web2", 3000)) << listed.Received().size();
  EXPECT_EQ(StatusOf(own, 3000, "following"), "following: ");
  listed.SendToClient("PING 7");
  EXPECT_TRUE(listed.WaitFor("PONG 7", 3000));

  // A viewer that never reads, on a small receive window, while the match
  // is busy: it holds one picture at most, and is closed after ten seconds
  // of taking nothing.
  viewer idle;
  ASSERT_TRUE(idle.Open(meta.httpPort, "/watch/" + a, "", nullptr, 2048));
  long long busyUntil = NowMs() + 16000;
  for (int i = 0; NowMs() < busyUntil; ++i) {
    listed.SendToClient("CHAT <x> " + std::to_string(i) + std::string(400, 'y'));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    own.ReadUntil([](const json&) { return false; }, 2);
    if (Metric(meta.httpPort, "tessarin_meta_slow_viewers_closed_total") >= 1) break;
  }
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_slow_viewers_closed_total"), 1);
  idle.Close();
  own.ReadUntil([](const json&) { return false; }, 200);
  EXPECT_FALSE(own.Closed());

  // Caps: two viewers of a match, one match followed.
  viewer second, third, elsewhere;
  ASSERT_TRUE(second.Open(meta.httpPort, "/watch/" + a));
  EXPECT_EQ(StatusOf(second, 3000), "following: ");
  ASSERT_TRUE(third.Open(meta.httpPort, "/watch/" + a));
  EXPECT_EQ(StatusOf(third, 3000), "refused: this match has as many viewers as this site serves; try again later");
  ASSERT_TRUE(elsewhere.Open(meta.httpPort, "/watch/127.0.0.1:" + std::to_string(other.Port())));
  EXPECT_EQ(StatusOf(elsewhere, 3000), "refused: this site follows as many matches as it can; try again later");

  // A seat: the browser's commands reach the server by name only.
  viewer player;
  ASSERT_TRUE(player.Open(meta.httpPort, "/play/" + a));
  EXPECT_EQ(StatusOf(player, 3000), "nickname: ");
  player.Send(R"({"join":"bad nick"})");
  EXPECT_EQ(StatusOf(player, 3000, "nickname: a").substr(0, 23), "nickname: a nickname is");
  listed.Answer("CONNECT carol", "CONNECTIONACCEPTED");
  player.Send(R"({"join":"carol"})");
  ASSERT_TRUE(listed.WaitFor("CONNECT carol", 3000));
  ASSERT_TRUE(listed.WaitFor("WHOAMI", 3000));
  EXPECT_EQ(StatusOf(player, 3000, "playing"), "playing: ");
  size_t before = listed.Received().size();
  struct command_case {
    std::string sent;
    std::string arrives;  // "" for nothing
  };
  const command_case commands[] = {
      {R"({"cmd":"ROTATE"})", "ROTATE"},
      {R"({"cmd":"SELECTIONRIGHT"})", "SELECTIONRIGHT"},
      {R"({"cmd":"WHOAMI"})", ""},
      {R"({"cmd":"PONG 1"})", ""},
      {R"({"cmd":"rotate"})", ""},
      {R"({"cmd":"CONNECT x"})", ""},
      {"ROTATE", ""},
      {R"({"cmd":"ROTATE","chat":"x"})", ""},
      {R"({"chat":"hi there"})", "CHAT hi there"},
      {R"({"chat":""})", ""},
      {R"({"chat":")" + std::string(480, 'a') + R"("})", ""},
      {R"({"chat":")" + std::string(479, 'b') + R"("})", "CHAT " + std::string(479, 'b')},
      {R"({"chat":"a\u0000b"})", ""},
      {R"({"chat":"red\u001b[31m \u001b[2Jtext\u007f\r\n"})", "CHAT red[31m [2Jtext"},  // control bytes dropped
      {R"({"chat":"\u001b\t\u007f"})", ""},                                          // nothing left
      {R"({"cmd":"NEWGAME"})", "NEWGAME"},
  };
  std::vector<std::string> expected;
  for (const command_case& c : commands) {
    player.Send(c.sent);
    if (!c.arrives.empty()) expected.push_back(c.arrives);
  }
  ASSERT_TRUE(listed.WaitFor("NEWGAME", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> arrived = listed.Received();
  arrived.erase(arrived.begin(), arrived.begin() + static_cast<long>(before));
  arrived.erase(std::remove_if(arrived.begin(), arrived.end(),
                               [](const std::string& s) { return s.compare(0, 5, "PONG ") == 0; }),
                arrived.end());
  EXPECT_EQ(arrived, expected);

  // A flood: at most 30 commands a second, the rest dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  int rotations = listed.Count("ROTATE");
  for (int i = 0; i < 200; ++i) player.Send(R"({"cmd":"ROTATE"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int flood = listed.Count("ROTATE") - rotations;
  EXPECT_GE(flood, 25);
  // A second's worth, and what the allowance earns back while the 200 are
  // taken in: a moment natively, up to half a second under memcheck.
  EXPECT_LE(flood, Slowdown() > 1 ? 45 : 31);
  EXPECT_GE(Metric(meta.httpPort, "tessarin_meta_browser_commands_dropped_total"), 169);

  // One seat per address here (seatsperaddress=1).
  viewer again;
  ASSERT_TRUE(again.Open(meta.httpPort, "/play/127.0.0.1:" + std::to_string(other.Port())));
  EXPECT_EQ(StatusOf(again, 3000), "refused: your address already has 1 seats open here");
  player.Close();
  ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_browser_players") == 0; }, 3000));

  // Refusals as the server words them; silence after two seconds.
  other.Answer("CONNECT dave", "CONNECTIONDENIED We're full");
  viewer refused, unanswered;
  ASSERT_TRUE(refused.Open(meta.httpPort, "/play/127.0.0.1:" + std::to_string(other.Port())));
  refused.Send(R"({"join":"dave"})");
  EXPECT_EQ(StatusOf(refused, 3000, "refused"), "refused: We're full");
  refused.Close();
  ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_browser_players") == 0; }, 3000));
  ASSERT_TRUE(unanswered.Open(meta.httpPort, "/play/127.0.0.1:" + std::to_string(silent.Port())));
  unanswered.Send(R"({"join":"erin"})");
  long long asked = NowMs();
  EXPECT_EQ(StatusOf(unanswered, 4000, "noanswer"), "noanswer: no answer from the server");
  EXPECT_GE(NowMs() - asked, 1500);

  // Nothing ever went to the address that is not on the list.
  EXPECT_TRUE(trap.Received().empty());
  EXPECT_TRUE(meta.process.Running());
}

// Behind the trusted proxy, the last X-Forwarded-For entry is the client for
// the per-address limits and /metrics, and it is never loopback.
TEST(LiveProxy, TheProxysLastForwardedAddressIsTheClientAndNeverLoopback) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "trustedproxy=127.0.0.1\nseatsperaddress=1\n"))
      << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  fake_server listed(servers, meta.udpPort);
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({listed.Port()}))) << meta.Output();
  const std::string path = "/play/127.0.0.1:" + std::to_string(listed.Port());

  struct metrics_case {
    const char* forwardedFor;
    int status;
  };
  const metrics_case metrics[] = {{"", 403}, {"127.0.0.1", 403}, {"203.0.113.9, 127.0.0.1", 403}, {"203.0.113.9", 403}};
  for (const metrics_case& c : metrics) {
    SCOPED_TRACE(c.forwardedFor);
    EXPECT_EQ(HttpGet(meta.httpPort, "/metrics", "127.0.0.1", ForwardedFor(c.forwardedFor)).status, c.status);
  }

  struct seat_case {
    const char* forwardedFor;
    std::string state;
  };
  const seat_case seats[] = {
      {"203.0.113.1", "nickname: "},
      {"203.0.113.1", "refused: your address already has 1 seats open here"},
      {"203.0.113.2, 203.0.113.1", "refused: your address already has 1 seats open here"},
      {"203.0.113.1, 203.0.113.2", "nickname: "},
  };
  std::vector<std::unique_ptr<viewer>> open;
  for (const seat_case& c : seats) {
    SCOPED_TRACE(c.forwardedFor);
    open.push_back(std::make_unique<viewer>());
    ASSERT_TRUE(open.back()->Open(meta.httpPort, path, "", nullptr, 0, c.forwardedFor));
    EXPECT_EQ(StatusOf(*open.back(), 3000), c.state);
  }
}

// Places to follow matches, shared out under attack. Each browser below is
// a WebSocket from a loopback address of its own (127.0.0.2, ...), so that
// the web side counts them as different clients.
using follow_answer = fakegameservers::follow_answer;

const char kNotLetIn[] = "refused: the server did not let this site follow the match";
const char kGaveWay[] = "refused: this site gave this match's place to another; try again later";
const char kPlacesFull[] = "refused: this site follows as many matches as it can; try again later";
// Longer than a follower waits to be let in, and than it waits for a word
// from a followed server before asking again.
const long long kQuietMs = 6000;

// The page shows the fake servers' decided game.
bool ShowsDecidedGame(const json& p) {
  return State(p) == "following" && p.contains("players") && p["players"].size() == 2 &&
         p["players"][0]["nick"] == "alice" && p.contains("board");
}

// Fake servers that announce themselves and answer a FOLLOW `how`.
std::vector<std::unique_ptr<fake_server>> FakeServers(fakegameservers& servers, int metaPort, int count,
                                                      follow_answer how) {
  std::vector<std::unique_ptr<fake_server>> made;
  for (int i = 0; i < count; ++i) {
    made.push_back(std::make_unique<fake_server>(servers, metaPort));
    made.back()->AnswerFollow(how);
  }
  return made;
}

std::vector<int> PortsOf(const std::vector<std::unique_ptr<fake_server>>& servers) {
  std::vector<int> ports;
  for (const auto& s : servers) ports.push_back(s->Port());
  return ports;
}

std::string WatchPath(const fake_server& server) { return "/watch/127.0.0.1:" + std::to_string(server.Port()); }

// A viewer from `from` that opened the watch page of `server`; null when the
// connection could not be made.
std::unique_ptr<viewer> Watch(int httpPort, const std::string& from, const fake_server& server) {
  auto v = std::make_unique<viewer>(from);
  if (!v->Open(httpPort, WatchPath(server))) return nullptr;
  return v;
}

// Twenty WebSockets from two addresses on twenty listed servers that take
// "FOLLOW" and never let the follower in (ten say nothing, ten only
// CONNECTIONACCEPTED) hold every place they can; a real match stays
// watchable beside them, and their places come free within seconds. Once
// with the default settings (four matches for each address alone), once
// with room for all twenty, so that only the time limit and the order in
// which places are given up leave room.
TEST(LivePlaces, ARealMatchStaysWatchableBesideTwentyHostileFollowsFromTwoAddresses) {
  struct hostile_case {
    const char* name;
    const char* settings;
    int admitted;  // hostile follows taken
    int gaveWay;   // of them, given up at once for the real match
  };
  const hostile_case cases[] = {
      {"four matches for each address alone", "", 8, 0},
      {"room for all twenty", "followsperaddress=20\n", 20, 1},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = MakeTempFolder();
    MetaProcess meta;
    ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + c.settings)) << meta.Output();
    fakegameservers servers;
    ASSERT_TRUE(servers.Start());
    auto hostile = FakeServers(servers, meta.udpPort, 10, follow_answer::silent);
    auto acceptOnly = FakeServers(servers, meta.udpPort, 10, follow_answer::acceptOnly);
    for (auto& s : acceptOnly) hostile.push_back(std::move(s));
    fake_server real(servers, meta.udpPort);
    real.AnswerFollow(follow_answer::decided);
    std::vector<int> ports = PortsOf(hostile);
    ports.push_back(real.Port());
    ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll(ports))) << meta.Output();

    std::vector<std::unique_ptr<viewer>> attackers;
    int refusedForTheAddress = 0;
    long long attacked = NowMs();
    for (size_t i = 0; i < hostile.size(); ++i) {
      attackers.push_back(Watch(meta.httpPort, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", *hostile[i]));
      ASSERT_TRUE(attackers.back()) << i;
      if (StatusOf(*attackers.back(), 3000 * Slowdown()) == "refused: your address already has 4 matches followed here")
        ++refusedForTheAddress;
    }
    EXPECT_EQ(refusedForTheAddress, 20 - c.admitted);

    long long asked = NowMs();
    auto honest = Watch(meta.httpPort, "127.0.0.4", real);
    ASSERT_TRUE(honest);
    bool watchable = honest->ReadUntil(ShowsDecidedGame, 8000 * Slowdown());
    std::string outcome = watchable ? "yes, after " + std::to_string(NowMs() - asked) + " ms"
                                    : "no (" + StatusOf(*honest, 0) + ")";
    std::cout << "[ " << c.name << " ] real match watchable with 20 hostile follows: " << outcome << std::endl;
    EXPECT_TRUE(watchable) << honest->picture.dump();

    // Every hostile follow taken is given up and its viewer told why.
    int notLetIn = 0, gaveWay = 0;
    for (auto& a : attackers) {
      std::string line = StatusOf(*a, 8000 * Slowdown(), "refused: th");
      notLetIn += line == kNotLetIn;
      gaveWay += line == kGaveWay;
      EXPECT_TRUE(a->ReadUntil([](const json&) { return false; }, 1000) || a->Closed()) << line;
      EXPECT_TRUE(a->Closed()) << line;
    }
    EXPECT_EQ(notLetIn + gaveWay, c.admitted);
    // Unless the programs ran so slowly (under a memory checker) that the
    // first hostile follow had run out of time before the real one came.
    if (asked - attacked < 4000) {
      EXPECT_EQ(gaveWay, c.gaveWay);
    }
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_follows_dropped_total{reason=\"not_let_in\"}"), notLetIn);
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_follows_dropped_total{reason=\"gave_way\"}"), gaveWay);
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_live_refused_total{reason=\"follows_per_address\"}"),
              20 - c.admitted);
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_matches_followed"), 1);
    // The real match is still watched, from its one follow.
    honest->ReadUntil([](const json&) { return false; }, 200);
    EXPECT_FALSE(honest->Closed());
    EXPECT_TRUE(ShowsDecidedGame(honest->picture));
    EXPECT_EQ(real.Count("FOLLOW web"), 1);
  }
}

// The viewers of one address alone keep at most `followsperaddress` (4)
// matches followed; a match others watch is open to them too, and when the
// places are full the address that keeps the most gives one up first.
TEST(LivePlaces, OneAddressAloneKeepsAtMostFourMatchesFollowed) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "maxfollowed=5\n")) << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  auto matches = FakeServers(servers, meta.udpPort, 6, follow_answer::decided);
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll(PortsOf(matches)))) << meta.Output();
  const int wait = 3000 * Slowdown();

  std::vector<std::unique_ptr<viewer>> mine;
  for (int i = 0; i < 4; ++i) {
    mine.push_back(Watch(meta.httpPort, "127.0.0.2", *matches[static_cast<size_t>(i)]));
    ASSERT_TRUE(mine.back());
    ASSERT_TRUE(mine.back()->ReadUntil(ShowsDecidedGame, wait)) << i << mine.back()->picture.dump();
  }
  // A fifth match for the same address alone: refused, naming the limit.
  auto fifth = Watch(meta.httpPort, "127.0.0.2", *matches[4]);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(StatusOf(*fifth, wait), "refused: your address already has 4 matches followed here");
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_live_refused_total{reason=\"follows_per_address\"}"), 1);
  // From another address, the same match is followed; and once it is, the
  // first address may watch it too.
  auto other = Watch(meta.httpPort, "127.0.0.3", *matches[4]);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->ReadUntil(ShowsDecidedGame, wait)) << other->picture.dump();
  auto shared = Watch(meta.httpPort, "127.0.0.2", *matches[4]);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->ReadUntil(ShowsDecidedGame, wait)) << shared->picture.dump();
  EXPECT_EQ(matches[4]->Count("FOLLOW web"), 1);

  // The five places are full. A newcomer's match takes the place of one of
  // the four the first address keeps alone, not the shared one.
  auto newcomer = Watch(meta.httpPort, "127.0.0.4", *matches[5]);
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(newcomer->ReadUntil(ShowsDecidedGame, wait)) << newcomer->picture.dump();
  int gaveWay = 0;
  for (auto& v : mine) {
    v->ReadUntil([](const json&) { return false; }, 300);
    if (State(v->picture) == "refused") {
      EXPECT_EQ(StatusOf(*v, 0), kGaveWay);
      EXPECT_TRUE(v->Closed());
      ++gaveWay;
    }
  }
  EXPECT_EQ(gaveWay, 1);
  for (viewer* v : {other.get(), shared.get()}) {
    v->ReadUntil([](const json&) { return false; }, 100);
    EXPECT_FALSE(v->Closed());
    EXPECT_TRUE(ShowsDecidedGame(v->picture));
  }
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_follows_dropped_total{reason=\"gave_way\"}"), 1);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_matches_followed"), 5);
}

// A decided game sends only PINGs until both players ask for a new one: its
// viewers keep their place however long it stays quiet. When the places are
// full, a follow nobody watches gives way first, then one the server refused;
// a newcomer is refused before a quiet match is put out.
TEST(LivePlaces, AQuietDecidedMatchKeepsItsViewersWhenThePlacesAreFull) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "maxfollowed=3\nwatchlinger=60\n")) << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  auto decided = FakeServers(servers, meta.udpPort, 3, follow_answer::decided);
  fake_server& quiet = *decided[0];
  fake_server refusing(servers, meta.udpPort), unwatched(servers, meta.udpPort), last(servers, meta.udpPort);
  refusing.Answer("FOLLOW web", "CONNECTIONDENIED Not enough players to follow!");
  unwatched.AnswerFollow(follow_answer::decided);
  last.AnswerFollow(follow_answer::decided);
  std::vector<int> ports = PortsOf(decided);
  for (int port : {refusing.Port(), unwatched.Port(), last.Port()}) ports.push_back(port);
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll(ports))) << meta.Output();
  const int wait = 3000 * Slowdown();

  long long quietSince = NowMs();
  auto watcher = Watch(meta.httpPort, "127.0.0.2", quiet);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->ReadUntil(ShowsDecidedGame, wait)) << watcher->picture.dump();
  auto waiting = Watch(meta.httpPort, "127.0.0.3", refusing);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(StatusOf(*waiting, wait, "refused"), "refused: Not enough players to follow!");
  {
    auto gone = Watch(meta.httpPort, "127.0.0.4", unwatched);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->ReadUntil(ShowsDecidedGame, wait)) << gone->picture.dump();
    gone->Close();
  }
  ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_viewers") == 2; }, wait));
  ASSERT_EQ(Metric(meta.httpPort, "tessarin_meta_matches_followed"), 3);

  // The follow nobody watches any more gives way, then the refused one.
  auto first = Watch(meta.httpPort, "127.0.0.5", *decided[1]);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ReadUntil(ShowsDecidedGame, wait)) << first->picture.dump();
  auto second = Watch(meta.httpPort, "127.0.0.6", *decided[2]);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->ReadUntil(ShowsDecidedGame, wait)) << second->picture.dump();
  EXPECT_EQ(StatusOf(*waiting, wait, "refused: th"), kGaveWay);
  EXPECT_TRUE(waiting->ReadUntil([](const json&) { return false; }, 300) || waiting->Closed());
  EXPECT_TRUE(waiting->Closed());

  // Quiet for longer than any of the follower's time limits, the decided
  // match keeps its place: the newcomer is refused.
  while (NowMs() - quietSince < kQuietMs) watcher->ReadUntil([](const json&) { return false; }, 100);
  auto third = Watch(meta.httpPort, "127.0.0.7", last);
  ASSERT_TRUE(third);
  EXPECT_EQ(StatusOf(*third, wait), kPlacesFull);
  int pongs = 0;
  for (const std::string& text : quiet.Received()) pongs += text.rfind("PONG ", 0) == 0;
  EXPECT_GE(pongs, 8);
  EXPECT_EQ(quiet.Count("FOLLOW web"), 1);
  watcher->ReadUntil([](const json&) { return false; }, 200);
  EXPECT_FALSE(watcher->Closed());
  EXPECT_TRUE(ShowsDecidedGame(watcher->picture)) << watcher->picture.dump();
  EXPECT_EQ(last.Count("FOLLOW web"), 0);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_follows_dropped_total{reason=\"gave_way\"}"), 2);
}

// `maxseats` counts the browser seats of every address together (each holds
// a WebSocket and a UDP socket); a seat beyond it is refused in plain words,
// and a seat that goes makes room. Once at the default, 200, with two seats
// from each of 100 addresses (twenty to a /24), once at two.
TEST(LiveSeats, AllSeatsTogetherAreCapped) {
  struct seats_case {
    const char* settings;
    int seats;
  };
  const seats_case cases[] = {{"", 200}, {"maxseats=2\n", 2}};
  for (const seats_case& c : cases) {
    SCOPED_TRACE(c.seats);
    std::string folder = MakeTempFolder();
    MetaProcess meta;
    ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + c.settings)) << meta.Output();
    fakegameservers servers;
    ASSERT_TRUE(servers.Start());
    fake_server listed(servers, meta.udpPort);
    ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({listed.Port()}))) << meta.Output();
    const std::string path = "/play/127.0.0.1:" + std::to_string(listed.Port());
    const int wait = 3000 * Slowdown();
    // Two seats (seatsperaddress) from each address.
    auto from = [](int seat) {
      int address = seat / 2;
      return "127.0." + std::to_string(1 + address / 20) + "." + std::to_string(2 + address % 20);
    };

    std::vector<std::unique_ptr<viewer>> open;
    for (int seat = 0; seat < c.seats; ++seat) {
      open.push_back(std::make_unique<viewer>(from(seat)));
      ASSERT_TRUE(open.back()->Open(meta.httpPort, path)) << seat;
      ASSERT_EQ(StatusOf(*open.back(), wait), "nickname: ") << seat;
    }
    std::string refusal = "refused: this site already has " + std::to_string(c.seats) + " seats open; try again later";
    viewer beyond(from(c.seats));
    ASSERT_TRUE(beyond.Open(meta.httpPort, path));
    EXPECT_EQ(StatusOf(beyond, wait), refusal);
    EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_live_refused_total{reason=\"player_caps\"}"), 1);
    open[0]->Close();
    ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_browser_players") == c.seats - 1; },
                           wait));
    viewer again(from(c.seats));
    ASSERT_TRUE(again.Open(meta.httpPort, path));
    EXPECT_EQ(StatusOf(again, wait), "nickname: ");
  }
}

}  // namespace

// The computer as a browser player's opponent, with the real programs.
namespace {

json ComputerOf(const json& picture) {
  if (!picture.contains("status") || !picture["status"].contains("computer")) return json::object();
  return picture["status"]["computer"];
}

std::string ComputerState(const json& picture) { return ComputerOf(picture).value("state", ""); }

// A browser seat that has sat down as `nick` on the server at `port`.
std::unique_ptr<viewer> SeatedBrowser(int httpPort, int port, const std::string& nick, int waitMs) {
  auto seat = std::make_unique<viewer>();
  if (!seat->Open(httpPort, "/play/127.0.0.1:" + std::to_string(port))) return nullptr;
  if (StatusOf(*seat, waitMs, "nickname") != "nickname: ") return nullptr;
  seat->Send(json({{"join", nick}}).dump());
  if (StatusOf(*seat, waitMs, "playing").compare(0, 7, "playing") != 0) return nullptr;
  return seat;
}

bool HasNick(const json& picture, const std::string& nick) {
  if (!picture.contains("players")) return false;
  for (const json& p : picture["players"])
    if (p.value("nick", "") == nick) return true;
  return false;
}

TEST(LiveComputer, AskedForByALonePlayerItCountsDownPlaysAWholeGameAndLeavesWithIt) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  setenv("TESSARIN_LOG", "events", 1);
  bool started = meta.Start(folder, LiveSettings(folder));
  unsetenv("TESSARIN_LOG");
  ASSERT_TRUE(started) << meta.Output();
  game_server server;
  ASSERT_TRUE(server.Start(folder, meta.udpPort));
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000 * Slowdown(), ListsAll({server.Port()}))) << meta.Output();
  const int wait = 5000 * Slowdown();

  auto alice = SeatedBrowser(meta.httpPort, server.Port(), "alice", wait);
  ASSERT_TRUE(alice) << meta.Output();
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "offered"; }, wait))
      << alice->picture.dump();
  alice->Send(R"({"computer":5})");
  // The page's countdown: 3, 2, 1 before the bot's CONNECT, then seated.
  std::vector<int> seconds;
  ASSERT_TRUE(alice->ReadUntil([&](const json& p) {
    json c = ComputerOf(p);
    if (c.value("state", "") == "countdown" &&
        (seconds.empty() || seconds.back() != c.value("seconds", 0)))
      seconds.push_back(c.value("seconds", 0));
    return c.value("state", "") == "seated";
  }, wait + 4000)) << alice->picture.dump();
  EXPECT_EQ(seconds, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(ComputerOf(alice->picture).value("level", 0), 5);
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return HasNick(p, "cpu5"); }, wait)) << alice->picture.dump();
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_bots"), 1);

  // Alice presses nothing; the strongest bot wins within the minute's game.
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return p.contains("game") && !p["game"]["winner"].is_null(); },
                               70000 * Slowdown()))
      << alice->picture.dump();
  int winner = alice->picture["game"]["winner"].get<int>();
  EXPECT_NE(winner, alice->picture["status"]["seat"].get<int>()) << alice->picture.dump();
  // It does not ask for a rematch alone, and answers hers.
  EXPECT_FALSE(alice->picture["players"][winner]["wantsNewGame"].get<bool>());
  alice->Send(R"({"cmd":"NEWGAME"})");
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return p["game"]["winner"].is_null(); }, wait))
      << alice->picture.dump();

  // Sent away, it goes; once the server has dropped its seat alice is
  // offered the computer again, and in the half-played game standing there
  // the new bot sits down first, counts down, and both ask for a new game.
  alice->Send(R"({"computer":0})");
  ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_bots") == 0; }, wait));
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "offered"; }, wait + 4000))
      << alice->picture.dump();
  alice->Send(R"({"computer":1})");
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return HasNick(p, "cpu1"); }, wait)) << alice->picture.dump();
  EXPECT_EQ(ComputerState(alice->picture), "countdown");
  int finished = alice->picture["game"]["finished"].get<int>();
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "seated"; }, wait))
      << alice->picture.dump();
  // The fresh game: the clock is back at its start and nothing was decided.
  ASSERT_TRUE(alice->ReadUntil([&](const json& p) {
    return p["game"]["winner"].is_null() && p["clock"]["left"].get<int>() > 5000;
  }, wait)) << alice->picture.dump();
  EXPECT_EQ(alice->picture["game"]["finished"].get<int>(), finished);

  // Its player leaves: so does the bot.
  alice->Close();
  ASSERT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_bots") == 0; }, wait));
  meta.Stop();
  std::string out = meta.Output();
  EXPECT_NE(out.find("bot seated: cpu5 (level 5) on 127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
      << out;
  EXPECT_NE(out.find("bot gone: cpu1 (level 1) from 127.0.0.1:" + std::to_string(server.Port()) + " (its player left)"),
            std::string::npos)
      << out;
}

// The bot stays with a player only while the player is there: each command
// (a move, a turn, a shot) starts its idle time again, and after the idle
// time without one it leaves her seat standing. The program's idle time is two
// minutes; this test runs a build of the metaserver with the same code and
// TESSARIN_TEST_BOT_IDLE_MS instead (tests/meta/live.cmake), unless
// TESSARIN_META_BINARY names another program, which is then held to the
// same idle time.
TEST(LiveComputer, LeavesAPlayerWhoSendsNothingForItsIdleTime) {
  const int idleMs = TESSARIN_TEST_BOT_IDLE_MS;
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  const char* chosen = getenv("TESSARIN_META_BINARY");
  bool quickIdle = chosen == nullptr || *chosen == '\0';
  if (quickIdle) setenv("TESSARIN_META_BINARY", TESSARIN_META_QUICKIDLE_PATH, 1);
  setenv("TESSARIN_LOG", "events", 1);
  bool started = meta.Start(folder, LiveSettings(folder));
  unsetenv("TESSARIN_LOG");
  if (quickIdle) unsetenv("TESSARIN_META_BINARY");
  ASSERT_TRUE(started) << meta.Output();
  game_server server;
  ASSERT_TRUE(server.Start(folder, meta.udpPort));
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000 * Slowdown(), ListsAll({server.Port()}))) << meta.Output();
  const int wait = 5000 * Slowdown();
  auto alice = SeatedBrowser(meta.httpPort, server.Port(), "alice", wait);
  ASSERT_TRUE(alice) << meta.Output();
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "offered"; }, wait))
      << alice->picture.dump();
  const char* commands[] = {"LEFT", "RIGHT", "ROTATE"};
  int sent = 0;
  auto command = [&] { alice->Send(json({{"cmd", commands[sent++ % 3]}}).dump()); };
  // She plays on while the bot counts down and sits down (slow under
  // valgrind), so that only the wait below is without a command.
  alice->Send(R"({"computer":1})");
  long long seatedBy = NowMs() + wait + 4000;
  while (ComputerState(alice->picture) != "seated" && NowMs() < seatedBy) {
    command();
    alice->ReadUntil([](const json& p) { return ComputerState(p) == "seated"; }, 1000);
  }
  ASSERT_EQ(ComputerState(alice->picture), "seated") << alice->picture.dump();

  // A command a second, for half as long again as the idle time: the bot stays.
  long long keepUntil = NowMs() + idleMs * 3 / 2;
  while (NowMs() < keepUntil) {
    command();
    alice->ReadUntil([](const json& p) { return ComputerState(p) != "seated"; }, 1000);
    ASSERT_EQ(ComputerState(alice->picture), "seated") << alice->picture.dump();
  }
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_bots"), 1);

  // Then nothing: it goes once the idle time has passed, not before, and
  // says why; her seat stays hers.
  command();
  long long lastCommand = NowMs();
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "gone"; }, idleMs + 1000 + wait))
      << alice->picture.dump();
  long long after = NowMs() - lastCommand;
  EXPECT_GE(after, idleMs);
  EXPECT_LE(after, idleMs + 1000 + 1500 * Slowdown());
  const std::string why = "its player sent nothing for " + std::to_string(idleMs / 1000) + " seconds";
  EXPECT_EQ(ComputerOf(alice->picture).value("text", ""), "The computer left: " + why);
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_bots"), 0);
  EXPECT_EQ(State(alice->picture), "playing");
  meta.Stop();
  std::string out = meta.Output();
  EXPECT_NE(out.find("bot gone: cpu1 (level 1) from 127.0.0.1:" + std::to_string(server.Port()) + " (" + why + ")"),
            std::string::npos)
      << out;
}

TEST(LiveComputer, MaxbotsCapsTheBotsOfTheWholeSite) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "maxbots=1\n")) << meta.Output();
  game_server first, second;
  ASSERT_TRUE(first.Start(MakeTempFolder(), meta.udpPort));
  ASSERT_TRUE(second.Start(MakeTempFolder(), meta.udpPort));
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000 * Slowdown(), ListsAll({first.Port(), second.Port()})))
      << meta.Output();
  const int wait = 5000 * Slowdown();
  auto alice = SeatedBrowser(meta.httpPort, first.Port(), "alice", wait);
  auto bob = SeatedBrowser(meta.httpPort, second.Port(), "bob", wait);
  ASSERT_TRUE(alice && bob);
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "offered"; }, wait));
  alice->Send(R"({"computer":2})");
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "countdown"; }, wait));
  // The one place is taken: bob is not offered the computer, and asking anyway is refused.
  ASSERT_TRUE(bob->ReadUntil([](const json& p) { return ComputerState(p) == ""; }, wait)) << bob->picture.dump();
  bob->Send(R"({"computer":2})");
  ASSERT_TRUE(bob->ReadUntil([](const json& p) { return ComputerState(p) == "refused"; }, wait));
  EXPECT_EQ(ComputerOf(bob->picture).value("text", ""),
            "This site: the computer is busy with as many games as this site gives it; try again later");
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_bots_refused_total{reason=\"caps\"}"), 1);
  // A second ask on a server where a bot is already coming takes no second place.
  alice->Send(R"({"computer":2})");
  ASSERT_TRUE(alice->ReadUntil([](const json& p) { return ComputerState(p) == "seated"; }, wait + 4000));
  EXPECT_EQ(Metric(meta.httpPort, "tessarin_meta_bots"), 1);
  // Alice leaves: the place comes free, and bob is offered it.
  alice->Close();
  ASSERT_TRUE(bob->ReadUntil([](const json& p) { return ComputerState(p) == "offered"; }, wait))
      << bob->picture.dump();
}

}  // namespace
namespace {

// What the status section says about `key` ("" when it says nothing).
std::string StatusWord(const json& p, const char* key) {
  if (!p.contains("status") || !p["status"].contains(key)) return "";
  const json& value = p["status"][key];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The metaserver's event lines are in its output, once they arrive.
bool LogSays(const MetaProcess& meta, const std::string& line) {
  return Eventually([&] { return meta.Output().find(line) != std::string::npos; }, 3000);
}

}  // namespace

// The watch page's header and words: the server's description as listed, the
// number watching through this site (told at most once a second), the
// server's silence in words ("quiet" after 2 s, "ok" when it speaks again,
// "lost" 10 s after "quiet", and then the follow ends), and the journal's
// lines for the match followed and left.
TEST(LiveLink, TheWatchPageIsToldTheDescriptionTheViewersAndTheServersSilence) {
  setenv("TESSARIN_LOG", "events", 1);
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder))) << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  fake_server match(servers, meta.udpPort, true, "Friday night duel");
  match.AnswerFollow(follow_answer::decided);
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({match.Port()}))) << meta.Output();
  const std::string where = "127.0.0.1:" + std::to_string(match.Port());
  const int slow = Slowdown();

  viewer first;
  ASSERT_TRUE(first.Open(meta.httpPort, WatchPath(match)));
  ASSERT_TRUE(first.ReadUntil([](const json& p) {
    return ShowsDecidedGame(p) && StatusWord(p, "viewers") == "1" && StatusWord(p, "link") == "ok";
  }, 5000 * slow)) << first.picture.dump();
  EXPECT_EQ(StatusWord(first.picture, "description"), "Friday night duel");
  EXPECT_EQ(StatusWord(first.picture, "from"), "") << "nothing said, nobody's words";
  EXPECT_TRUE(LogSays(meta, "match followed: " + where));

  // Two more: the count reaches the first viewer, never twice within a second.
  viewer second, third;
  ASSERT_TRUE(second.Open(meta.httpPort, WatchPath(match)));
  ASSERT_TRUE(third.Open(meta.httpPort, WatchPath(match)));
  std::vector<std::pair<long long, std::string>> told{{NowMs(), "1"}};
  auto count = [&told](const std::string& until) {
    return [&told, until](const json& p) {
      std::string n = StatusWord(p, "viewers");
      if (n != told.back().second) told.push_back({NowMs(), n});
      return n == until;
    };
  };
  EXPECT_TRUE(first.ReadUntil(count("3"), 4000 * slow)) << first.picture["status"].dump();
  second.Close();
  third.Close();
  EXPECT_TRUE(first.ReadUntil(count("1"), 4000 * slow)) << first.picture["status"].dump();
  for (size_t i = 2; i < told.size(); ++i)
    EXPECT_GE(told[i].first - told[i - 1].first, 900) << told[i - 1].second << " then " << told[i].second;

  // Silent for a moment: quiet, the picture kept; then it speaks again.
  match.Hush(true);
  long long hushed = NowMs();
  EXPECT_TRUE(first.ReadUntil([](const json& p) { return StatusWord(p, "link") == "quiet"; }, 4000 * slow));
  EXPECT_GE(NowMs() - hushed, 1400) << "the last PING came at most 500 ms before";
  EXPECT_TRUE(ShowsDecidedGame(first.picture)) << first.picture.dump();
  match.Hush(false);
  EXPECT_TRUE(first.ReadUntil([](const json& p) { return StatusWord(p, "link") == "ok"; }, 3000 * slow));

  // Silent for good: lost, in the site's words, and the follow ends.
  match.Hush(true);
  hushed = NowMs();
  EXPECT_TRUE(first.ReadUntil([](const json& p) { return State(p) == "closed"; }, 16000 * slow))
      << first.picture["status"].dump();
  EXPECT_GE(NowMs() - hushed, 11000);
  EXPECT_EQ(StatusWord(first.picture, "link"), "lost");
  EXPECT_EQ(StatusWord(first.picture, "from"), "site");
  EXPECT_EQ(first.picture["status"]["text"], "the game server stopped answering; this game is over");
  EXPECT_TRUE(first.ReadUntil([](const json&) { return false; }, 2000) || first.Closed());
  EXPECT_TRUE(first.Closed());
  EXPECT_TRUE(Eventually([&] { return Metric(meta.httpPort, "tessarin_meta_matches_followed") == 0; }, 3000));
  EXPECT_TRUE(LogSays(meta, "match left: " + where + " (the game server stopped answering)")) << meta.Output();
  EXPECT_TRUE(meta.process.Running());
}

// The play page's words: whose a refusal is and whether it was for want of a
// seat; a seat taken in a game already decided says so until the next game,
// a game decided while seated does not; the server's silence ends the seat;
// and the journal has a line for each seat taken, refused and freed.
TEST(LiveLink, ThePlayPageIsToldWhoseWordsAGameBeforeItAndTheServersSilence) {
  setenv("TESSARIN_LOG", "events", 1);
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder))) << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  fake_server full(servers, meta.udpPort), taken(servers, meta.udpPort);
  fake_server decided(servers, meta.udpPort, true, "Saturday ladder"), running(servers, meta.udpPort);
  fake_server trap(servers, meta.udpPort, false);
  full.Answer("CONNECT dan", "CONNECTIONDENIED We're full");
  taken.Answer("CONNECT dan", "CONNECTIONDENIED Nickname in use!");
  std::vector<std::string> decidedGame{"CONNECTIONACCEPTED"};
  for (const std::string& text : fakegameservers::DecidedGame()) decidedGame.push_back(text);
  decided.ReplyAll("CONNECT ann", decidedGame);
  running.ReplyAll("CONNECT bea", {"CONNECTIONACCEPTED", "YOUARETWO", "ENEMYNICK bob", "YOURSLOTS 1 2 3 4 5 0 6",
                                   "ENEMYSLOTS 1 2 3 4 5 0 6", "TIMELEFT 100 1"});
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000,
                          ListsAll({full.Port(), taken.Port(), decided.Port(), running.Port()})))
      << meta.Output();
  auto play = [](const fake_server& s) { return "/play/127.0.0.1:" + std::to_string(s.Port()); };
  auto at = [](const fake_server& s) { return "127.0.0.1:" + std::to_string(s.Port()); };
  const int slow = Slowdown();

  struct refusal_case {
    const char* name;
    std::string path;
    std::string line;   // "state: text"
    std::string from;
    std::string full;   // "true" or ""
    std::string event;  // the journal's line
  };
  const refusal_case refusals[] = {
      {"both seats taken", play(full), "refused: We're full", "server", "true",
       "browser seat refused: dan on " + at(full) + " for 127.0.0.1 (the game server said \"We're full\")"},
      {"the server's other words", play(taken), "refused: Nickname in use!", "server", "",
       "browser seat refused: dan on " + at(taken) + " for 127.0.0.1 (the game server said \"Nickname in use!\")"},
      {"the site's own", "/play/127.0.0.1:" + std::to_string(trap.Port()),
       "refused: this address is not on the list of servers", "site", "",
       "browser seat refused: 127.0.0.1:" + std::to_string(trap.Port()) +
           " for 127.0.0.1 (this address is not on the list of servers)"},
  };
  for (const refusal_case& c : refusals) {
    SCOPED_TRACE(c.name);
    viewer v;
    ASSERT_TRUE(v.Open(meta.httpPort, c.path));
    v.Send(R"({"join":"dan"})");
    EXPECT_EQ(StatusOf(v, 3000 * slow, "refused"), c.line);
    EXPECT_EQ(StatusWord(v.picture, "from"), c.from);
    EXPECT_EQ(StatusWord(v.picture, "full"), c.full);
    EXPECT_TRUE(LogSays(meta, c.event)) << meta.Output();
    v.Close();
  }

  // Seated in a decided game: the result is the previous holder's, until
  // the next game starts.
  viewer ann;
  ASSERT_TRUE(ann.Open(meta.httpPort, play(decided)));
  ann.Send(R"({"join":"ann"})");
  ASSERT_TRUE(ann.ReadUntil([](const json& p) {
    return State(p) == "playing" && p["game"]["winner"].is_number();
  }, 3000 * slow)) << ann.picture.dump();
  EXPECT_EQ(StatusWord(ann.picture, "arrivedDecided"), "true");
  EXPECT_EQ(StatusWord(ann.picture, "description"), "Saturday ladder");
  EXPECT_EQ(StatusWord(ann.picture, "link"), "ok");
  EXPECT_TRUE(LogSays(meta, "browser seat taken: ann on " + at(decided) + " for 127.0.0.1"));
  ASSERT_TRUE(decided.WaitFor("WHOAMI", 3000));
  decided.SendToClient("NEWGAME");
  EXPECT_TRUE(ann.ReadUntil([](const json& p) { return StatusWord(p, "arrivedDecided").empty(); }, 3000 * slow));

  // Seated in a running game: its result is this player's own.
  viewer bea;
  ASSERT_TRUE(bea.Open(meta.httpPort, play(running)));
  bea.Send(R"({"join":"bea"})");
  ASSERT_TRUE(bea.ReadUntil([](const json& p) { return State(p) == "playing" && p["clock"]["known"] == true; },
                            3000 * slow))
      << bea.picture.dump();
  ASSERT_TRUE(running.WaitFor("WHOAMI", 3000));
  running.SendToClient("YOULOST");
  EXPECT_TRUE(bea.ReadUntil([](const json& p) { return p["game"]["winner"].is_number(); }, 3000 * slow));
  EXPECT_EQ(StatusWord(bea.picture, "arrivedDecided"), "");
  bea.Close();
  EXPECT_TRUE(LogSays(meta, "browser seat freed: bea on " + at(running) + " for 127.0.0.1 (the browser left)"))
      << meta.Output();

  // The decided game's server has said nothing since: quiet, then a PING
  // makes it ok, then twelve silent seconds end the seat.
  EXPECT_TRUE(ann.ReadUntil([](const json& p) { return StatusWord(p, "link") == "quiet"; }, 4000 * slow));
  decided.SendToClient("PING 5");
  EXPECT_TRUE(ann.ReadUntil([](const json& p) { return StatusWord(p, "link") == "ok"; }, 3000 * slow));
  long long spoke = NowMs();
  EXPECT_TRUE(ann.ReadUntil([](const json& p) { return State(p) == "closed"; }, 16000 * slow))
      << ann.picture["status"].dump();
  EXPECT_GE(NowMs() - spoke, 11500);
  EXPECT_EQ(StatusWord(ann.picture, "link"), "lost");
  EXPECT_EQ(ann.picture["status"]["text"], "the game server stopped answering; this game is over");
  EXPECT_TRUE(ann.ReadUntil([](const json&) { return false; }, 2000) || ann.Closed());
  EXPECT_TRUE(ann.Closed());
  EXPECT_TRUE(LogSays(meta, "browser seat freed: ann on " + at(decided) +
                                " for 127.0.0.1 (the game server stopped answering)"))
      << meta.Output();
  EXPECT_TRUE(meta.process.Running());
}

// What a page shows of a match, for comparing two followers' pictures: all
// but "seq", which counts each follower's own PINGs too, "link", which each
// follower's watch sets on its own clock, and "full", which only says how
// the last message came.
json ShownPart(json picture) {
  picture.erase("seq");
  picture.erase("full");
  if (picture.contains("status")) picture["status"].erase("link");
  return picture;
}

// A match followed for its recording alone builds no pictures while nobody
// watches it; yet a viewer who comes in the middle of its game, or comes
// again after the last one left, gets at once the picture a viewer there
// from the start has, and the game is still recorded to its end. Two fake
// servers tell their followers the same game, datagram for datagram: one is
// recorded (recordall) and nobody watches it at first, the other is never
// recorded (norecord) and watched throughout.
TEST(LiveWatch, AMatchFollowedForItsRecordingShowsANewcomerWhatAViewerFromTheStartSees) {
  std::string folder = MakeTempFolder();
  MetaProcess meta;
  ASSERT_TRUE(meta.Start(folder, LiveSettings(folder) + "historyfile=" + folder +
                                     "/history.sqlite\nrecordall=1\nnorecord=127.0.0.2\n"))
      << meta.Output();
  fakegameservers servers;
  ASSERT_TRUE(servers.Start());
  fake_server recorded(servers, meta.udpPort);
  fake_server watched(servers, meta.udpPort, true, "fake", "127.0.0.2");
  // A game under way, as a server lets a follower in to it: two rows
  // settled at the bottom, its own greeting in the chat, and the slots that
  // end the server's whole picture.
  std::string board(static_cast<size_t>(26 * 14), '0');
  board += "01020304050600";
  board += "00706050403020";
  const std::vector<std::string> letIn = {"CONNECTIONACCEPTED", "YOUARETWO",      "ENEMYNICK bob",
                                          "YOURNICK alice",     "YOUCANSHOOT",    "BLOCKMAP " + board,
                                          "TIMELEFT 9000 1",    "YOURSCORE 20",   "ENEMYSCORE 10",
                                          "CHAT Join: web",     "YOURSLOTS 1 2 3 4 5 0 6",
                                          "ENEMYSLOTS 2 3 4 5 6 1 7"};
  recorded.ReplyAll("FOLLOW web", letIn);
  watched.ReplyAll("FOLLOW web", letIn);
  ASSERT_TRUE(WaitForList(meta.httpPort, 10000, ListsAll({recorded.Port(), watched.Port()}))) << meta.Output();
  const int slow = Slowdown();

  // Both followers hear a PING twice a second (the fake servers send none
  // of their own), so that neither takes the quiet for a lost server.
  int pings = 0;
  long long pingAt = 0;
  auto keepTalking = [&] {
    if (NowMs() < pingAt) return;
    pingAt = NowMs() + 500;
    ++pings;
    recorded.SendToClient("PING " + std::to_string(pings));
    watched.SendToClient("PING " + std::to_string(pings));
  };
  // Reads `v` until `done`, talking to both followers meanwhile.
  auto readUntil = [&](viewer& v, const std::function<bool(const json&)>& done, int timeoutMs) {
    long long until = NowMs() + timeoutMs;
    while (!done(v.picture) && NowMs() < until) {
      keepTalking();
      v.ReadUntil(done, 100);
    }
    return done(v.picture);
  };
  auto both = [&](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      recorded.SendToClient(text);
      watched.SendToClient(text);
    }
  };
  auto says = [](const std::string& line) {
    return [line](const json& p) { return p.contains("chat") && p["chat"].dump().find(line) != std::string::npos; };
  };

  viewer fromStart;
  ASSERT_TRUE(fromStart.Open(meta.httpPort, "/watch/127.0.0.2:" + std::to_string(watched.Port())));
  ASSERT_TRUE(readUntil(fromStart, [](const json& p) {
    return State(p) == "following" && p.contains("players") && p["players"][1]["nick"] == "bob";
  }, 5000 * slow)) << fromStart.picture.dump();
  // The recording's follow, with nobody watching.
  ASSERT_TRUE(recorded.WaitFor("FOLLOW web", 5000 * slow)) << meta.Output();
  ASSERT_TRUE(Eventually([&] {
    keepTalking();
    return Metric(meta.httpPort, "tessarin_meta_recordings") == 1;
  }, 5000 * slow)) << meta.Output();

  // The game goes on; then a viewer comes to the recorded match.
  both({"YOURBLOCK 0 4 2 3 1", "ENEMYBLOCK 3 5 0 4 1", "YOURSCORE 40", "ENEMYLINES 1", "TIMELEFT 8200 1",
        "CHAT alice: gl"});
  ASSERT_TRUE(readUntil(fromStart, says("alice: gl"), 5000 * slow)) << fromStart.picture.dump();
  const std::string recordedPath = "/watch/127.0.0.1:" + std::to_string(recorded.Port());
  // A viewer arriving now: its first message is the whole picture, the one
  // the viewer there from the start has.
  auto arrives = [&](viewer& v) {
    std::string text;
    ASSERT_TRUE(v.Open(meta.httpPort, recordedPath));
    ASSERT_TRUE(v.Read(&text, 3000 * slow));
    v.Merge(text);
    EXPECT_TRUE(v.firstWasFull);
    EXPECT_EQ(ShownPart(v.picture), ShownPart(fromStart.picture));
  };
  {
    viewer newcomer;
    arrives(newcomer);
    if (HasFatalFailure()) return;
    EXPECT_EQ(StatusWord(newcomer.picture, "viewers"), "1");
    newcomer.Close();
  }
  // The last viewer gone: recorded on, without pictures; more of the game,
  // and then two seconds, so that the count the next viewer is told is not
  // held back (it goes out at most once a second).
  ASSERT_TRUE(Eventually([&] {
    keepTalking();
    return Metric(meta.httpPort, "tessarin_meta_viewers") == 1;
  }, 3000 * slow));
  both({"YOURBLOCKDELETED 0", "ENEMYBLOCK 3 5 6 4 2", "ENEMYSCORE 35", "YOURLINES 2", "CHAT bob: nice"});
  ASSERT_TRUE(readUntil(fromStart, says("bob: nice"), 5000 * slow)) << fromStart.picture.dump();
  readUntil(fromStart, [](const json&) { return false; }, 2200);
  viewer again;
  arrives(again);
  if (HasFatalFailure()) return;

  // Both pictures move on together, and the game's end is recorded.
  both({"YOUWON"});
  auto decided = [](const json& p) { return p.contains("game") && !p["game"]["winner"].is_null(); };
  ASSERT_TRUE(readUntil(fromStart, decided, 5000 * slow)) << fromStart.picture.dump();
  ASSERT_TRUE(readUntil(again, decided, 5000 * slow)) << again.picture.dump();
  EXPECT_EQ(ShownPart(again.picture)["players"], ShownPart(fromStart.picture)["players"]);
  EXPECT_EQ(ShownPart(again.picture)["last"], ShownPart(fromStart.picture)["last"]);
  EXPECT_TRUE(Eventually([&] {
    keepTalking();
    return Metric(meta.httpPort, "tessarin_meta_games_recorded") == 1;
  }, 5000 * slow)) << meta.Output();
  EXPECT_EQ(recorded.Count("FOLLOW web"), 1) << "one follow throughout";
  EXPECT_TRUE(meta.process.Running());
}
