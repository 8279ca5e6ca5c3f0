// tessarin-watch --replay against the real programs: a game played by a
// tessarin-bot against a player who never moves on a real tessarind, kept
// by a real tessarin-meta while tessarin-watch follows the same match, then
// fetched from /games/ID.log and replayed; a recording the reader refuses;
// and the drawn replay in a terminal of 80 x 24.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "liveserver.h"
#include "monotonic.h"
#include "scratchfiles.h"
#include "server_list.h"
#include "tmux_terminal.h"

namespace {

const std::string kRecordingFile = std::string(TESSARIN_SOURCE_DIR) + "/tests/tools/replay_game.log";

// What one message of a --plain --pictures output left: its line, the
// picture on show after it, and, when it changed the picture, the time the
// picture was printed with.
struct PrintedMessage {
  std::string line;
  std::string picture;
  long long pictureMs = -1;  // -1: the message left the picture as it was
};

bool IsSummary(const std::string& line) {
  for (const char* prefix : {"watched ", "replayed ", "replay of ", "final board "})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

std::vector<PrintedMessage> ReadPrinted(const std::string& text) {
  std::vector<PrintedMessage> messages;
  std::istringstream lines(text);
  std::string line, picture;
  while (std::getline(lines, line)) {
    if (line.rfind("picture ", 0) == 0) {
      picture.clear();
      if (!messages.empty()) messages.back().pictureMs = std::atoll(line.c_str() + 8);
      continue;
    }
    if (line.rfind("| ", 0) == 0) {
      picture += line.substr(2) + "\n";
      if (!messages.empty()) messages.back().picture = picture;
      continue;
    }
    if (line.empty() || IsSummary(line)) continue;
    messages.push_back({line, messages.empty() ? std::string() : messages.back().picture, -1});
  }
  return messages;
}

std::string LineAfter(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// The end of the first full refresh at or after `from`: the server sends
// the whole state from YOUARETWO to the slots. Before it ends a follower's
// picture is not yet complete.
std::size_t RefreshEnd(const std::vector<PrintedMessage>& messages, std::size_t from) {
  std::size_t i = from;
  while (i < messages.size() && messages[i].line != "YOUARETWO") ++i;
  while (i < messages.size() && messages[i].line.rfind("ENEMYSLOTS ", 0) != 0) ++i;
  return i;
}

// A piece shot just before a follower arrives may still stand on its launch
// row: the full state the server sends then cannot tell it from the held
// piece, so the newcomer draws it as held until it moves on. Until then the
// two followers' pictures may differ in that mark alone: in flight ("[]",
// "()") or held ("<>", "{}").
std::string HeldOrFlying(std::string picture) {
  for (std::size_t at = 0; (at = picture.find("[]", at)) != std::string::npos;) picture.replace(at, 2, "<>");
  for (std::size_t at = 0; (at = picture.find("()", at)) != std::string::npos;) picture.replace(at, 2, "{}");
  return picture;
}

bool Fetch(int port, const std::string& path, std::string& body) {
  bool loopback = false;
  std::string error;
  return tessarin::FetchHttp("127.0.0.1", port, path, 5000, 1 << 20, body, loopback, error);
}

// A metaserver that keeps every game with two players (recordall), chat
// included, in a history file in `folder`.
bool StartMetaserver(childprocess& meta, const std::string& folder, int& udpPort, int& httpPort) {
  if (!WriteWholeFile(folder + "/meta.conf", "listen=127.0.0.1\nport=0\nhttpport=0\nhistoryfile=" + folder +
                                                 "/history.sqlite\nrecordall=1\nrecordchat=1\npinginterval=300\n"))
    return false;
  launch how;
  how.argv = {TESSARIN_META_PATH, folder + "/meta.conf"};
  how.output = folder + "/meta.txt";
  how.environment = {"TESSARIN_LOG=events", "STATE_DIRECTORY="};
  if (!meta.Start(how) || !WaitForText(how.output, "TCP port", 30000)) return false;
  std::smatch ports;
  std::string said = ReadWholeFile(how.output);
  if (!std::regex_search(said, ports, std::regex("UDP port (\\d+), TCP port (\\d+)"))) return false;
  udpPort = std::stoi(ports[1].str());
  httpPort = std::stoi(ports[2].str());
  return true;
}

// The replay is the game: every picture the replay shows is the picture the
// live spectator had at the same datagram. The two followers (the
// metaserver's and tessarin-watch) join one after the other in either
// order; the server sends each arrival's full state to every follower, so
// the recording and the spectator share every datagram from the later
// arrival's on. From there, once both pictures are complete (each
// follower's first full state has come), they must be equal, without the
// chat, which the printed pictures leave out.
TEST(Replay, TheReplayIsTheGame) {
  std::string folder = MakeTempFolder();
  childprocess meta, idle, watch, bot, replay;
  int metaUdp = 0, metaHttp = 0;
  ASSERT_TRUE(StartMetaserver(meta, folder, metaUdp, metaHttp)) << ReadWholeFile(folder + "/meta.txt");
  setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(metaUdp)).c_str(), 1);
  liveserver server;
  // The pace of a real game: the player who never moves loses in about ten seconds.
  bool started = server.Start(TESSARIND_PATH, "followers=1\ngametime=1\ntimeout=2000\ncontactmetaserver=1\n"
                                              "infoline=Replay <test> & \"league\"\n");
  unsetenv("TESSARIN_METASERVER");
  ASSERT_TRUE(started);
  std::string port = std::to_string(server.port);
  ASSERT_TRUE(idle.Start({"/usr/bin/python3", std::string(TESSARIN_SOURCE_DIR) + "/tests/meta/idle_player.py", port,
                          "idle"},
                         folder + "/idle.txt"));
  ASSERT_TRUE(watch.Start({TESSARIN_WATCH_PATH, "--port", port, "--nick", "eve", "--plain", "--pictures", "--retry",
                           "30", "--games", "1"},
                          folder + "/watch.txt"));
  ASSERT_TRUE(bot.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "alice", "--games", "1"}, folder + "/bot.txt"));

  int status = -1;
  ASSERT_TRUE(watch.WaitForExit(90000, status)) << ReadWholeFile(folder + "/watch.txt").substr(0, 2000);
  ASSERT_EQ(status, 0);
  // The game on the list, once the metaserver has stored it.
  std::string games;
  long long deadline = NowMs() + 30000;
  while (NowMs() < deadline && (!Fetch(metaHttp, "/games.json", games) || games.find("\"id\":") == std::string::npos))
    usleep(200 * 1000);
  std::printf("/games.json: %s\n", games.c_str());
  // The game the metaserver joined during: its recording starts "joined",
  // with the full state the server sent on its arrival.
  std::string id;
  double storedSeconds = 0;
  std::regex entry("\\{[^{}]*\\}");
  for (auto it = std::sregex_iterator(games.begin(), games.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string one = it->str();
    std::smatch field, duration;
    if (std::regex_search(one, field, std::regex("\"id\":(\\d+),\"joined\":\"\\d+:\\d\\d\"")) &&
        std::regex_search(one, duration, std::regex("\"duration\":([0-9.]+)"))) {
      id = field[1].str();
      storedSeconds = std::stod(duration[1].str());
    }
  }
  ASSERT_FALSE(id.empty()) << ReadWholeFile(folder + "/meta.txt");
  std::string url = "http://127.0.0.1:" + std::to_string(metaHttp) + "/games/" + id + ".log";

  ASSERT_TRUE(replay.Start({TESSARIN_WATCH_PATH, "--replay", url, "--plain", "--pictures", "--instant"},
                           folder + "/replay.txt"));
  ASSERT_TRUE(replay.WaitForExit(60000, status));
  std::string replayed = ReadWholeFile(folder + "/replay.txt");
  ASSERT_EQ(status, 0) << replayed.substr(0, 2000);
  std::string watched = ReadWholeFile(folder + "/watch.txt");
  std::vector<PrintedMessage> live = ReadPrinted(watched);
  std::vector<PrintedMessage> kept = ReadPrinted(replayed);
  ASSERT_GT(kept.size(), 50u) << replayed.substr(0, 2000);

  // Where the two streams meet: the earliest datagram of the recording from
  // which all the rest of it is what the spectator received, in order.
  std::size_t from = kept.size(), at = 0;
  for (std::size_t j = 0; j < kept.size() && from == kept.size(); ++j)
    for (std::size_t k = 0; k + (kept.size() - j) <= live.size(); ++k) {
      std::size_t n = 0;
      while (j + n < kept.size() && live[k + n].line == kept[j + n].line) ++n;
      if (j + n == kept.size()) {
        from = j;
        at = k;
        break;
      }
    }
  ASSERT_LT(from, kept.size()) << "the recording is not what the spectator received";
  std::printf("the recording's datagram %zu is the spectator's %zu (%s first)\n", from, at,
              from == 0 ? "the spectator" : "the metaserver");
  // Both pictures complete: after the recording's opening state and after
  // the spectator's own first one.
  std::size_t liveComplete = RefreshEnd(live, 0);
  ASSERT_LT(liveComplete, live.size());
  std::size_t first = std::max(RefreshEnd(kept, 0), from);
  if (liveComplete > at) first = std::max(first, from + (liveComplete - at));
  ASSERT_LT(first + 50, kept.size());
  int differences = 0, settling = 0;
  bool settled = false;
  std::size_t firstTimed = 0;
  for (std::size_t i = first; i < kept.size(); ++i) {
    const PrintedMessage& mine = kept[i];
    const PrintedMessage& theirs = live[at + (i - from)];
    settled = settled || mine.picture == theirs.picture;
    if (!settled && HeldOrFlying(mine.picture) == HeldOrFlying(theirs.picture)) {
      ++settling;
      continue;
    }
    if (mine.picture != theirs.picture && ++differences <= 3)
      ADD_FAILURE() << "after " << mine.line << " (datagram " << i << ") the replay shows\n"
                    << mine.picture << "where the spectator had\n"
                    << theirs.picture;
    if (firstTimed == 0 && mine.pictureMs >= 0 && theirs.pictureMs >= 0) firstTimed = i;
  }
  std::printf("%zu pictures compared, %d differences; the first %d differed only in a piece on its launch row\n",
              kept.size() - first, differences, settling);
  EXPECT_EQ(differences, 0);
  EXPECT_LE(settling, 40);

  // The result: the same words, and the game's last datagram is its result.
  std::string lastGame = LineAfter(replayed, "replayed ");
  ASSERT_NE(lastGame.find("; last game: alice won "), std::string::npos) << lastGame;
  EXPECT_NE(LineAfter(watched, "watched 1 finished game").find(lastGame.substr(lastGame.find("; last game: "))),
            std::string::npos)
      << lastGame << "\n" << LineAfter(watched, "watched ");
  EXPECT_EQ(LineAfter(replayed, "final board "), LineAfter(watched, "final board "));
  const PrintedMessage& result = kept.back();
  ASSERT_TRUE(result.line == "YOUWON" || result.line == "YOULOST") << result.line;
  // The duration: the replay's length is the one stored, and the time from
  // the first shared picture to the result is the spectator's within what
  // two processes hearing the same datagram may differ by.
  std::smatch length;
  std::string header = LineAfter(replayed, "replay of ");
  ASSERT_TRUE(std::regex_search(header, length, std::regex(", (\\d+):(\\d\\d)\\.(\\d) long, won [01] "))) << header;
  double replaySeconds =
      std::stoi(length[1].str()) * 60 + std::stoi(length[2].str()) + std::stoi(length[3].str()) / 10.0;
  EXPECT_NEAR(replaySeconds, storedSeconds, 0.11) << header;
  ASSERT_GT(firstTimed, 0u);
  long long keptSpan = result.pictureMs - kept[firstTimed].pictureMs;
  long long liveSpan = live[at + (kept.size() - 1 - from)].pictureMs - live[at + (firstTimed - from)].pictureMs;
  std::printf("from the first shared picture to the result: %lld ms recorded, %lld ms seen\n", keptSpan, liveSpan);
  EXPECT_GT(keptSpan, 1000);
  EXPECT_NEAR(static_cast<double>(keptSpan), static_cast<double>(liveSpan), 500.0);
}

// A recording with a forged line is refused with the reader's reason and
// status 1, and draws nothing.
TEST(Replay, ARecordingTheReaderRefusesIsRefused) {
  std::string folder = MakeTempFolder();
  std::string good = ReadWholeFile(kRecordingFile);
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* what;
    std::string text;  // empty: no such file
    const char* said;
  };
  std::string forged = good;
  forged.insert(forged.find("\nend "), "\nYOUWON");
  const Case cases[] = {
      {"a forged line", forged, "not a recording: line "},
      {"no end line", good.substr(0, good.find("end ")), "not a recording: line "},
      {"no such file", "", "No such file"},
      // Past the bound of what is read (40 MiB), whatever it holds.
      {"too large", good + std::string((40u << 20) - good.size() + 1, 'x'), "larger than 40 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = folder + (c.text.empty() ? "/none.log" : "/game.log");
    if (!c.text.empty()) {
      ASSERT_TRUE(WriteWholeFile(path, c.text));
    }
    childprocess replay;
    ASSERT_TRUE(replay.Start({TESSARIN_WATCH_PATH, "--replay", path, "--plain", "--instant"}, folder + "/out.txt"));
    int status = -1;
    ASSERT_TRUE(replay.WaitForExit(30000, status));
    std::string said = ReadWholeFile(folder + "/out.txt");
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("tessarin-watch: " + path + ": " + c.said), std::string::npos) << said;
    EXPECT_EQ(said.find("YOUARETWO"), std::string::npos) << said;
  }
}

// The drawn replay at 80 x 24 (the compact layout): the board, the status
// line with the time, the length and the speed; Space pauses and the time
// stands; q quits with status 0.
TEST(Replay, DrawnReplayPausesAndQuits) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             "LANG=C.UTF-8 " + std::string(TESSARIN_WATCH_PATH) + " --replay " + kRecordingFile +
                                 "; echo replay status $?; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen(" / 0:09.0  1x  playing", 20000, &pane)) << pane;
  std::printf("%s", pane.c_str());
  EXPECT_NE(pane.find("Tessarin replay"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" +----------------------------+"), std::string::npos) << pane;
  EXPECT_NE(pane.find("alice (player 1)"), std::string::npos) << pane;
  EXPECT_NE(pane.find("idle (player 0)"), std::string::npos) << pane;
  EXPECT_NE(pane.find("space pause"), std::string::npos) << pane;
  ASSERT_TRUE(terminal.SendKeys("Space"));
  ASSERT_TRUE(terminal.WaitForScreen("  1x  paused", 5000, &pane)) << pane;
  std::regex status("(\\d+:\\d\\d\\.\\d) / 0:09\\.0  1x  paused");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(pane, found, status)) << pane;
  std::string pausedAt = found[1].str();
  usleep(800 * 1000);
  std::string later = terminal.Capture();
  ASSERT_TRUE(std::regex_search(later, found, status)) << later;
  EXPECT_EQ(found[1].str(), pausedAt) << "the time moved while paused";
  EXPECT_NE(pausedAt, "0:09.0");
  ASSERT_TRUE(terminal.SendKeys("q"));
  ASSERT_TRUE(terminal.WaitForScreen("replay status 0", 5000, &pane)) << pane;
}

}  // namespace
