// The tools against a server: first a stand-in server made of one socket, to
// hold the tools' datagrams to the exact bytes of the protocol; then the real
// tessarind with two bots playing and the spectator following.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "childprocess.h"
#include "liveserver.h"
#include "monotonic.h"
#include "scratchfiles.h"
#include "tmux_terminal.h"
#include "udpsocket.h"

namespace {

// A server socket on 127.0.0.1 that the test drives by hand.
class StandInServer {
 public:
  StandInServer() { socket_.Open(); }

  int Port() const { return socket_.Port(); }

  // The next datagram's bytes, exactly; empty when none came in time.
  std::string Receive(int timeoutMs) {
    std::string bytes;
    return socket_.ReceiveRaw(&bytes, timeoutMs, &peer_) ? bytes : std::string();
  }

  // Sends a protocol text, with its zero byte, to the last sender.
  void Send(const std::string& text) { socket_.Send(peer_, text); }

 private:
  udpsocket socket_;
  int peer_ = 0;
};

std::string Datagram(const char* text) { return std::string(text) + std::string(1, '\0'); }

TEST(BotProtocol, JoinsAnswersPingsAndReportsRefusal) {
  StandInServer server;
  std::string folder = MakeTempFolder();
  childprocess bot;
  ASSERT_TRUE(bot.Start({TESSARIN_BOT_PATH, "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--nick",
                         "alice"},
                        folder + "/bot.txt"));
  EXPECT_EQ(server.Receive(5000), Datagram("CONNECT alice"));
  server.Send("PING 7");
  // The bot may repeat its CONNECT while unanswered; the PONG must follow.
  std::string answer;
  for (int i = 0; i < 5 && answer != Datagram("PONG 7"); ++i) answer = server.Receive(2000);
  EXPECT_EQ(answer, Datagram("PONG 7"));
  server.Send("CONNECTIONDENIED We're full");
  int status = -1;
  ASSERT_TRUE(bot.WaitForExit(5000, status));
  EXPECT_EQ(status, 1);
  EXPECT_NE(ReadWholeFile(folder + "/bot.txt").find("refused the connection: We're full"), std::string::npos);
}

TEST(WatchProtocol, FollowsAndReportsRefusalInWords) {
  StandInServer server;
  std::string folder = MakeTempFolder();
  childprocess watch;
  ASSERT_TRUE(watch.Start({TESSARIN_WATCH_PATH, "--port", std::to_string(server.Port()), "--nick", "eve", "--plain"},
                          folder + "/watch.txt"));
  EXPECT_EQ(server.Receive(5000), Datagram("FOLLOW eve"));
  server.Send("CONNECTIONDENIED No followers!");
  int status = -1;
  ASSERT_TRUE(watch.WaitForExit(5000, status));
  EXPECT_EQ(status, 1);
  EXPECT_NE(ReadWholeFile(folder + "/watch.txt").find("refused to let us watch: No followers!"), std::string::npos);
}

TEST(WatchProtocol, MalformedMessagesAreReportedNotFatal) {
  StandInServer server;
  std::string folder = MakeTempFolder();
  childprocess watch;
  ASSERT_TRUE(watch.Start({TESSARIN_WATCH_PATH, "--port", std::to_string(server.Port()), "--plain", "--games", "1"},
                          folder + "/watch.txt"));
  EXPECT_EQ(server.Receive(5000), Datagram("FOLLOW watcher"));
  server.Send("CONNECTIONACCEPTED");
  server.Send("YOURBLOCK 1 2 x");
  server.Send("BLOCKMAP 123");
  server.Send("PING 3");
  EXPECT_EQ(server.Receive(3000), Datagram("PONG 3"));
  server.Send("YOUWON");
  int status = -1;
  ASSERT_TRUE(watch.WaitForExit(5000, status));
  EXPECT_EQ(status, 0);
  std::string output = ReadWholeFile(folder + "/watch.txt");
  EXPECT_NE(output.find("malformed (field is not a number): YOURBLOCK 1 2 x"), std::string::npos) << output;
  EXPECT_NE(output.find("malformed (malformed board): BLOCKMAP 123"), std::string::npos) << output;
  EXPECT_NE(output.find("\nYOUWON\n"), std::string::npos) << output;
}

// The lines of `text` that start with `prefix`, without the prefix.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

// A fast configuration for a running tessarind on a free loopback port.
std::string FastSettings(bool followers) {
  return std::string("followers=") + (followers ? "1" : "0") +
         "\ngametime=1\ndroptime=1\nshoottime=4\nnewblocktime=20\ntimeout=3000\n"
         "noshoottime=500\npingtimerate=50\ntimeupdaterate=50\n";
}

// A player that never moves and asks for a new game whenever one is decided
// (tests/meta/idle_player.py): it loses within seconds, where a bot would
// play on for most of a minute, and costs no checker's time.
bool StartIdlePlayer(childprocess* player, const std::string& port, const std::string& nick,
                     const std::string& outputPath) {
  return player->Start({"/usr/bin/python3", std::string(TESSARIN_SOURCE_DIR) + "/tests/meta/idle_player.py", port, nick},
                       outputPath);
}

// A fresh server with followers on, and the bots alice and bob seated on it
// with the given options; each bot writes to <folder>/<nick>.txt.
struct BotMatch {
  liveserver server;
  childprocess alice, bob;
  std::string port;

  bool Start(const std::string& folder, const std::vector<std::string>& aliceOptions,
             const std::vector<std::string>& bobOptions) {
    if (!server.Start(TESSARIND_PATH, FastSettings(true))) return false;
    port = std::to_string(server.port);
    return StartBot(&alice, "alice", aliceOptions, folder) && StartBot(&bob, "bob", bobOptions, folder);
  }
  // Bob is a player who never moves: a game ends every few seconds.
  bool StartAgainstIdle(const std::string& folder, const std::vector<std::string>& aliceOptions) {
    if (!server.Start(TESSARIND_PATH, FastSettings(true))) return false;
    port = std::to_string(server.port);
    return StartBot(&alice, "alice", aliceOptions, folder) && StartIdlePlayer(&bob, port, "bob", folder + "/bob.txt");
  }

 private:
  bool StartBot(childprocess* bot, const std::string& nick, const std::vector<std::string>& options,
                const std::string& folder) {
    std::vector<std::string> argv = {TESSARIN_BOT_PATH, "--port", port, "--nick", nick};
    argv.insert(argv.end(), options.begin(), options.end());
    return bot->Start(argv, folder + "/" + nick + ".txt");
  }
};

TEST(EndToEnd, BotsPlayWholeGamesWhileTheSpectatorFollows) {
  std::string folder = MakeTempFolder();
  BotMatch match;
  const std::vector<std::string> twoGames = {"--rematch", "--games", "2", "--wait-watcher"};
  ASSERT_TRUE(match.Start(folder, twoGames, twoGames));

  childprocess watch;
  // The spectator is refused until both players are in; it keeps asking.
  ASSERT_TRUE(watch.Start({TESSARIN_WATCH_PATH, "--port", match.port, "--nick", "eve", "--plain", "--retry", "20",
                           "--games", "2"},
                          folder + "/watch.txt"));

  int status = -1;
  ASSERT_TRUE(match.alice.WaitForExit(40000, status)) << ReadWholeFile(folder + "/alice.txt");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(match.bob.WaitForExit(5000, status)) << ReadWholeFile(folder + "/bob.txt");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(watch.WaitForExit(5000, status)) << ReadWholeFile(folder + "/watch.txt");
  EXPECT_EQ(status, 0);

  std::string aliceOut = ReadWholeFile(folder + "/alice.txt");
  std::string bobOut = ReadWholeFile(folder + "/bob.txt");
  std::string watchOut = ReadWholeFile(folder + "/watch.txt");
  std::printf("--- alice\n%s--- bob\n%s", aliceOut.c_str(), bobOut.c_str());

  // Two results each, and every game has one winner and one loser.
  std::vector<std::string> aliceGames = LinesAfter(aliceOut, "alice: game ");
  std::vector<std::string> bobGames = LinesAfter(bobOut, "bob: game ");
  ASSERT_EQ(aliceGames.size(), 2u) << aliceOut;
  ASSERT_EQ(bobGames.size(), 2u) << bobOut;
  for (int g = 0; g < 2; ++g) {
    bool aliceWon = aliceGames[g].find(" won") != std::string::npos;
    bool bobWon = bobGames[g].find(" won") != std::string::npos;
    EXPECT_NE(aliceWon, bobWon) << aliceGames[g] << " / " << bobGames[g];
  }
  EXPECT_EQ(aliceOut.find("malformed"), std::string::npos);
  EXPECT_EQ(watchOut.find("malformed"), std::string::npos);

  // The spectator saw the game: the join, both nicknames, a result, a new game.
  EXPECT_NE(watchOut.find("CONNECTIONACCEPTED\n"), std::string::npos);
  EXPECT_NE(watchOut.find("YOURNICK "), std::string::npos);
  EXPECT_NE(watchOut.find("ENEMYNICK "), std::string::npos);
  EXPECT_NE(watchOut.find("\nNEWGAME\n"), std::string::npos);
  EXPECT_TRUE(watchOut.find("\nYOUWON\n") != std::string::npos || watchOut.find("\nYOULOST\n") != std::string::npos);

  // The spectator's final board is the board of the last BLOCKMAP both bots got.
  std::vector<std::string> finalBoard = LinesAfter(watchOut, "final board ");
  std::vector<std::string> aliceBoard = LinesAfter(aliceOut, "alice: last BLOCKMAP ");
  std::vector<std::string> bobBoard = LinesAfter(bobOut, "bob: last BLOCKMAP ");
  std::vector<std::string> watchedMaps = LinesAfter(watchOut, "BLOCKMAP ");
  ASSERT_EQ(finalBoard.size(), 1u);
  ASSERT_EQ(aliceBoard.size(), 1u);
  ASSERT_EQ(bobBoard.size(), 1u);
  ASSERT_FALSE(watchedMaps.empty());
  EXPECT_EQ(finalBoard[0].size(), 392u);
  EXPECT_EQ(finalBoard[0], aliceBoard[0]);
  EXPECT_EQ(finalBoard[0], bobBoard[0]);
  EXPECT_EQ(finalBoard[0], watchedMaps.back());
}

TEST(EndToEnd, SpectatorDrawsTheBoardInATerminal) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  BotMatch match;
  ASSERT_TRUE(match.Start(folder, {"--wait-watcher"}, {"--wait-watcher"}));

  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 100, 36,
                             std::string(TESSARIN_WATCH_PATH) + " --port " + match.port +
                                 " --nick eve --retry 20 --no-color --games 1; sleep 30"));
  // Wait until the drawn screen shows a result, then read it.
  std::string pane;
  bool decided = terminal.WaitForScreen("RESULT: ", 20000, &pane);
  terminal.Stop();
  std::printf("%s", pane.c_str());
  ASSERT_TRUE(decided) << pane;
  EXPECT_NE(pane.find(" +----------------------------+"), std::string::npos);
  EXPECT_EQ(LinesAfter(pane, " |").size(), 28u) << pane;
  EXPECT_NE(pane.find("(player 0)"), std::string::npos);
  EXPECT_NE(pane.find("(player 1)"), std::string::npos);
  EXPECT_NE(pane.find("alice"), std::string::npos);
  EXPECT_NE(pane.find("bob"), std::string::npos);
  // The result stays on screen after the game, with its score.
  EXPECT_NE(pane.find("last game: "), std::string::npos) << pane;
}

// The health check against the real server and against a port where nobody
// listens: its exit status and its one line, with nothing else around it.
TEST(EndToEnd, PingChecksThatTheServerAnswers) {
  std::string folder = MakeTempFolder();
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, FastSettings(false)));
  ASSERT_TRUE(WaitForText(server.OutputPath(), "Started listening port", 5000))
      << ReadWholeFile(server.OutputPath());
  std::string live = std::to_string(server.port);
  std::string nobody = std::to_string(FreeUdpPort());
  struct Case {
    std::string port;
    const char* timeoutMs;
    int status;
    std::string output;  // a regular expression for all of it
  };
  const Case cases[] = {
      {live, "5000", 0, "PONG from 127\\.0\\.0\\.1:" + live + " in [0-9]+\\.[0-9][0-9] ms\n"},
      {nobody, "300", 1, "no answer from 127\\.0\\.0\\.1:" + nobody + " within 300 ms\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port " + c.port);
    std::string path = folder + "/ping-" + c.port + ".txt";
    childprocess ping;
    ASSERT_TRUE(ping.Start({TESSARIN_WATCH_PATH, "--ping", "--port", c.port, "--timeout", c.timeoutMs}, path));
    int status = -1;
    ASSERT_TRUE(ping.WaitForExit(10000, status));
    EXPECT_EQ(status, c.status);
    std::string output = ReadWholeFile(path);
    EXPECT_TRUE(std::regex_match(output, std::regex(c.output))) << output;
  }
}

// The numbers of the last line of `path` that starts with `prefix`.
std::vector<int> LastNumbersAfter(const std::string& path, const std::string& prefix) {
  std::vector<std::string> lines = LinesAfter(ReadWholeFile(path), prefix);
  std::vector<int> numbers;
  if (lines.empty()) return numbers;
  std::istringstream fields(lines.back());
  int number = 0;
  while (fields >> number) numbers.push_back(number);
  return numbers;
}

// Polls until `holds` is true of the numbers of the last such line.
template <typename Test>
bool WaitForNumbers(const std::string& path, const std::string& prefix, Test holds, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    std::vector<int> numbers = LastNumbersAfter(path, prefix);
    if (!numbers.empty() && holds(numbers)) return true;
    usleep(20 * 1000);
  }
  return false;
}

// A person at the keyboard against the real server. The opponent is a bot
// that waits for a spectator who never comes (the server serves none), so it
// plays nothing and prints every message it receives: the server's answers
// to the person's keys, as the opponent sees them ("ENEMY...").
TEST(EndToEnd, PlayerPlaysWithTheKeyboard) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, FastSettings(false)));
  std::string port = std::to_string(server.port);
  std::string bobLog = folder + "/bob.txt";
  childprocess bob;
  ASSERT_TRUE(bob.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "bob", "--plain", "--wait-watcher"}, bobLog));
  ASSERT_TRUE(WaitForText(bobLog, "waiting for an opponent", 5000)) << ReadWholeFile(bobLog);

  // bob holds seat 0, so alice plays as player 1 with the picture turned over.
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             "LANG=C.UTF-8 " + std::string(TESSARIN_PLAY_PATH) + " --port " + port +
                                 " --nick alice; echo status $? > " + folder + "/status.txt; stty -a > " + folder +
                                 "/stty.txt; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen("alice (player 1, you)  ^ shoots up", 5000, &pane)) << pane;
  EXPECT_NE(pane.find("bob (player 0)  v shoots down"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" +----------------------------+"), std::string::npos) << pane;
  EXPECT_EQ(terminal.Display("#{cursor_flag} #{alternate_on}"), "0 1");

  // Fields: ENEMYSLOTS s0..s4 selection held; ENEMYBLOCK entry x y type angle.
  const std::string slots = "bob: ENEMYSLOTS ";
  const std::string block = "bob: ENEMYBLOCK ";
  ASSERT_TRUE(WaitForNumbers(bobLog, slots, [](const std::vector<int>& n) { return n.size() == 7 && n[5] == 0; },
                             5000));
  terminal.SendKeys("d");
  ASSERT_TRUE(WaitForNumbers(bobLog, slots, [](const std::vector<int>& n) { return n[5] == 1; }, 3000))
      << ReadWholeFile(bobLog);
  std::vector<int> held = LastNumbersAfter(bobLog, block);
  ASSERT_EQ(held.size(), 5u);
  EXPECT_EQ(held[2], 0);  // player 1 holds its piece on row 0
  terminal.SendKeys("Right");
  int x = held[1] + 1;
  ASSERT_TRUE(WaitForNumbers(bobLog, block, [x](const std::vector<int>& n) { return n[1] == x; }, 3000))
      << ReadWholeFile(bobLog);
  terminal.SendKeys("Up");
  int angle = (held[4] + 1) % 4;
  ASSERT_TRUE(WaitForNumbers(bobLog, block, [angle](const std::vector<int>& n) { return n[4] == angle; }, 3000))
      << ReadWholeFile(bobLog);
  // Three keys at once: all three go, in order (within the move allowance).
  x = LastNumbersAfter(bobLog, block)[1] - 3;
  terminal.SendKeys("Left Left Left");
  ASSERT_TRUE(WaitForNumbers(bobLog, block, [x](const std::vector<int>& n) { return n[1] == x; }, 3000))
      << ReadWholeFile(bobLog);

  // A chat line: opened with t, typed, sent with Enter; the opponent gets it.
  terminal.SendKeys("t");
  terminal.SendKeys("hello bob", true);
  ASSERT_TRUE(terminal.WaitForScreen("say: hello bob_", 3000, &pane)) << pane;
  terminal.SendKeys("Enter");
  EXPECT_TRUE(WaitForText(bobLog, "bob: CHAT <alice> hello bob", 3000));
  EXPECT_TRUE(terminal.WaitForScreen("<alice> hello bob", 3000, &pane)) << pane;

  terminal.SendKeys("Space");
  EXPECT_TRUE(WaitForText(bobLog, "bob: ENEMYNOSHOOT", 3000)) << ReadWholeFile(bobLog);

  // q leaves the terminal as it was: the shell's screen, the cursor, no
  // colour, keys read by line and echoed.
  terminal.SendKeys("q");
  ASSERT_TRUE(WaitForText(folder + "/stty.txt", "icanon", 5000));
  EXPECT_NE(ReadWholeFile(folder + "/status.txt").find("status 0"), std::string::npos);
  std::string modes = ReadWholeFile(folder + "/stty.txt");
  EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  EXPECT_EQ(terminal.Display("#{cursor_flag} #{alternate_on}"), "1 0");
  std::string after = terminal.Capture(true);
  EXPECT_EQ(after.find('\x1b'), std::string::npos) << after;
  EXPECT_NE(after.find("tessarin-play: "), std::string::npos) << after;
}

// Ctrl-C and SIGTERM end every tool at once, also while it waits for a
// server that does not answer.
TEST(EndToEnd, SignalsEndTheToolsWhileTheyWaitToJoin) {
  StandInServer silent;
  std::string port = std::to_string(silent.Port());
  struct Case {
    const char* tool;
    int signal;
    int status;
  };
  const Case cases[] = {
      {TESSARIN_BOT_PATH, SIGINT, 130},
      {TESSARIN_BOT_PATH, SIGTERM, 143},
      {TESSARIN_WATCH_PATH, SIGINT, 130},
      {TESSARIN_WATCH_PATH, SIGTERM, 143},
  };
  std::string folder = MakeTempFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " signal " + std::to_string(c.signal));
    childprocess tool;
    ASSERT_TRUE(tool.Start({c.tool, "--port", port, "--retry", "30"}, folder + "/tool.txt"));
    ASSERT_FALSE(silent.Receive(5000).empty());  // it is asking to join
    ASSERT_TRUE(tool.Signal(c.signal));
    int status = -1;
    ASSERT_TRUE(tool.WaitForExit(2000, status));
    EXPECT_EQ(status, c.status) << ReadWholeFile(folder + "/tool.txt");
  }
  if (!TmuxTerminal::Available()) return;
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             std::string(TESSARIN_PLAY_PATH) + " --port " + port + "; echo status $?; sleep 30"));
  ASSERT_FALSE(silent.Receive(5000).empty());
  terminal.SendKeys("C-c");
  std::string pane;
  EXPECT_TRUE(terminal.WaitForScreen("status 130", 3000, &pane)) << pane;
}


// A person at the keyboard against a bot that never plays (it waits for a
// spectator the server does not serve) and prints what it receives: the
// person's commands as the server carried them out ("ENEMY..." lines).
class SeatedPlayer {
 public:
  bool Start(const std::string& folder, const std::string& extra = "") {
    folder_ = folder;
    if (!server_.Start(TESSARIND_PATH, FastSettings(false))) return false;
    port_ = std::to_string(server_.port);
    bobLog_ = folder + "/bob.txt";
    if (!bob_.Start({TESSARIN_BOT_PATH, "--port", port_, "--nick", "bob", "--plain", "--wait-watcher"}, bobLog_))
      return false;
    if (!WaitForText(bobLog_, "waiting for an opponent", 5000)) return false;
    // bob holds seat 0, so alice plays as player 1.
    return terminal_.Start(folder, 80, 24,
                           "LANG=C.UTF-8 " + std::string(TESSARIN_PLAY_PATH) + " --port " + port_ +
                               " --nick alice " + extra + "; echo status $?; sleep 30") &&
           terminal_.WaitForScreen("alice (player 1, you)", 5000);
  }
  TmuxTerminal& Terminal() { return terminal_; }
  liveserver& Server() { return server_; }
  const std::string& BobLog() const { return bobLog_; }

 private:
  std::string folder_, port_, bobLog_;
  liveserver server_;
  childprocess bob_;
  TmuxTerminal terminal_;
};

// Three LEFT then six RIGHT, all at once: the server takes four moves from
// rest and then one per 130 ms, and the client paces the rest, so all nine
// count and the piece ends three columns right of where it started.
TEST(EndToEnd, QuickPressesAllMoveThePiece) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  SeatedPlayer player;
  ASSERT_TRUE(player.Start(folder)) << player.Terminal().Capture();
  const std::string block = "bob: ENEMYBLOCK ";
  // The held piece at the launch column (5), at rest.
  ASSERT_TRUE(WaitForNumbers(player.BobLog(), block, [](const std::vector<int>& n) { return n.size() == 5; }, 5000));
  std::vector<int> start = LastNumbersAfter(player.BobLog(), block);
  ASSERT_EQ(start[1], 5);
  ASSERT_EQ(start[2], 0);
  usleep(700 * 1000);  // the move allowance is back at rest
  player.Terminal().SendKeys("Left Left Left Right Right Right Right Right Right");
  int target = start[1] + 3;
  EXPECT_TRUE(WaitForNumbers(player.BobLog(), block, [target](const std::vector<int>& n) { return n[1] == target; },
                             3000))
      << ReadWholeFile(player.BobLog());
  usleep(500 * 1000);  // and nothing more follows
  std::vector<int> end = LastNumbersAfter(player.BobLog(), block);
  EXPECT_EQ(end[1], target);
  EXPECT_EQ(end[0], start[0]);  // the same piece

  // Six presses and a shot at once: the shot waits for the moves the server
  // has no room for yet, so the piece leaves six columns further left.
  usleep(700 * 1000);
  player.Terminal().SendKeys("Left Left Left Left Left Left Space");
  int column = target - 6;
  int entry = end[0];
  EXPECT_TRUE(WaitForNumbers(player.BobLog(), block,
                             [entry](const std::vector<int>& n) { return n[0] == entry && n[2] > 0; }, 3000))
      << ReadWholeFile(player.BobLog());
  std::vector<int> flying = LastNumbersAfter(player.BobLog(), block);
  EXPECT_EQ(flying[1], column) << ReadWholeFile(player.BobLog());
}

// ? opens the rules over the picture, ? closes them; F1 and Esc too.
TEST(EndToEnd, RulesOverlayOpensAndCloses) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  SeatedPlayer player;
  ASSERT_TRUE(player.Start(folder)) << player.Terminal().Capture();
  TmuxTerminal& terminal = player.Terminal();
  std::string pane = terminal.Capture();
  EXPECT_EQ(pane.find("RULES"), std::string::npos) << pane;
  struct Case {
    const char* open;
    const char* close;
  };
  const Case cases[] = {{"?", "?"}, {"F1", "Escape"}, {"?", "F1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.open) + " then " + c.close);
    terminal.SendKeys(c.open);
    ASSERT_TRUE(terminal.WaitForScreen("a settled cell lies in a player's four home rows", 3000, &pane)) << pane;
    EXPECT_NE(pane.find("RULES"), std::string::npos);
    EXPECT_NE(pane.find("space  shoot"), std::string::npos);
    terminal.SendKeys(c.close);
    // Until the game is drawn again in full: a capture taken while the
    // screen is being redrawn may have lost the rules before it has the
    // panel back.
    long long deadline = NowMs() + 3000;
    do {
      pane = terminal.Capture();
    } while ((pane.find("RULES") != std::string::npos || pane.find("alice (player 1, you)") == std::string::npos) &&
             NowMs() < deadline);
    EXPECT_EQ(pane.find("RULES"), std::string::npos) << pane;
    EXPECT_NE(pane.find("alice (player 1, you)"), std::string::npos) << pane;
  }
}

// A server that goes silent is shown at once: within two seconds of its end
// the banner says so.
TEST(EndToEnd, KilledServerShowsTheBannerWithinTwoSeconds) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  SeatedPlayer player;
  ASSERT_TRUE(player.Start(folder)) << player.Terminal().Capture();
  std::string pane = player.Terminal().Capture();
  EXPECT_EQ(pane.find("no word from the server"), std::string::npos) << pane;
  ASSERT_TRUE(player.Server().process.Signal(SIGKILL));
  long long killedAt = NowMs();
  ASSERT_TRUE(player.Terminal().WaitForScreen("no word from the server", 2000, &pane)) << pane;
  EXPECT_LE(NowMs() - killedAt, 2000);
  // On the first line, over the title.
  EXPECT_NE(pane.substr(0, pane.find('\n')).find("no word from the server"), std::string::npos) << pane;
}

// The spectator chats with t, as a player does; the players get the line.
TEST(EndToEnd, SpectatorChatReachesAPlayer) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  BotMatch match;
  // Game after game, so that both stay seated however quickly a game ends
  // (the server relays chat only while two players are there).
  ASSERT_TRUE(match.Start(folder, {"--plain", "--rematch"}, {"--rematch"}));
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             "LANG=C.UTF-8 " + std::string(TESSARIN_WATCH_PATH) + " --port " + match.port +
                                 " --nick eve --retry 20; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen("Tessarin spectator", 10000, &pane)) << pane;
  terminal.SendKeys("t");
  terminal.SendKeys("hello players", true);
  ASSERT_TRUE(terminal.WaitForScreen("say: hello players_", 3000, &pane)) << pane;
  terminal.SendKeys("Enter");
  EXPECT_TRUE(WaitForText(folder + "/alice.txt", "alice: CHAT (eve) hello players", 3000)) << ReadWholeFile(folder + "/alice.txt");
  EXPECT_TRUE(terminal.WaitForScreen("(eve) hello players", 3000, &pane)) << pane;
}

// The tessarin-watch to run: TESSARIN_WATCH_BINARY when set (to hold an
// older build to the same test), else the one just built.
std::string WatchBinary() {
  const char* chosen = getenv("TESSARIN_WATCH_BINARY");
  return chosen && *chosen ? chosen : TESSARIN_WATCH_PATH;
}

// The server relays chat byte for byte, and a server names its players as it
// likes: a terminal's escape sequences in them (clear the screen, set the
// title, change the colours) reach the spectator's screen as text to read,
// "\x1b", and the terminal itself never sees them.
TEST(EndToEnd, ControlBytesFromOthersShowAsEscapesAndNeverSteerTheTerminal) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  StandInServer server;
  std::string folder = MakeTempFolder();
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 100, 36,
                             "LANG=C.UTF-8 " + WatchBinary() + " --port " + std::to_string(server.Port()) +
                                 " --nick eve --no-color; sleep 30"));
  ASSERT_EQ(server.Receive(5000), Datagram("FOLLOW eve"));
  server.Send("CONNECTIONACCEPTED");
  server.Send("YOUARETWO");
  server.Send("YOURNICK alice");
  server.Send("ENEMYNICK b\x1b[8mob");
  server.Send("CHAT <bob> \x1b]2;owned\x07\x1b[2J\x1b[Hwiped");
  server.Send("CHAT (eve) \x1b[7minverse\x7f\x08 end");
  std::string pane;
  EXPECT_TRUE(terminal.WaitForScreen("<bob> \\x1b]2;owned\\x07\\x1b[2J\\x1b[Hwiped", 5000, &pane)) << pane;
  EXPECT_NE(pane.find("(eve) \\x1b[7minverse\\x7f\\x08 end"), std::string::npos) << pane;
  EXPECT_NE(pane.find("b\\x1b[8mob (player 1)"), std::string::npos) << pane;
  // Nothing reached the terminal as a sequence: the screen was not cleared
  // (the title line is still there), no title was set, and no text is drawn
  // in inverse or hidden.
  EXPECT_NE(pane.find("Tessarin spectator"), std::string::npos) << pane;
  EXPECT_EQ(terminal.Display("#{pane_title}").find("owned"), std::string::npos);
  std::string styled = terminal.Capture(true);
  EXPECT_EQ(styled.find("\x1b[7m"), std::string::npos) << styled;
  EXPECT_EQ(styled.find("\x1b[8m"), std::string::npos) << styled;
}

// The first demo shows the board: the spectator has the terminal, and
// Ctrl-C stops everything the script started.
TEST(EndToEnd, DemoShowsTheBoard) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             std::string("cd ") + TESSARIN_SOURCE_DIR + " && LANG=C.UTF-8 TESSARIN_BUILD_DIR=" +
                                 TESSARIN_BUILD_DIR + " bash scripts/demo.sh; echo demo status $?; sleep 30"));
  std::string pane;
  // Either bot may have taken either seat.
  ASSERT_TRUE(terminal.WaitForScreen("(player 0)", 30000, &pane)) << pane;
  EXPECT_NE(pane.find("Tessarin spectator"), std::string::npos) << pane;
  EXPECT_NE(pane.find(" +----------------------------+"), std::string::npos) << pane;
  EXPECT_NE(pane.find("(player 1)"), std::string::npos) << pane;
  EXPECT_NE(pane.find("alice (player"), std::string::npos) << pane;
  EXPECT_NE(pane.find("bob (player"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("BLOCKMAP"), std::string::npos) << pane;  // no protocol lines
  terminal.SendKeys("C-c");
  ASSERT_TRUE(terminal.WaitForScreen("demo status 0", 5000, &pane)) << pane;
  EXPECT_NE(pane.find("demo stopped"), std::string::npos) << pane;
  // The logs say where everything went; the processes are gone.
  std::smatch found;
  ASSERT_TRUE(std::regex_search(pane, found, std::regex("logs in (/tmp/tessarin-demo-[A-Za-z0-9]+)")));
  std::string server = ReadWholeFile(found[1].str() + "/server.log");
  EXPECT_NE(server.find("Started listening port"), std::string::npos) << server;
}

// Words a player meets before any game: a nickname against the server's
// rule, a port where nothing listens, a refusal, and why the spectator
// prints lines instead of drawing.
TEST(EndToEnd, PlainWordsBeforeAGame) {
  std::string folder = MakeTempFolder();
  std::string closed = std::to_string(FreeUdpPort());
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, FastSettings(false)));
  ASSERT_TRUE(WaitForText(server.OutputPath(), "Started listening port", 5000));
  std::string live = std::to_string(server.port);
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string says;
    int atLeastMs;  // how long the tool must keep trying first
  };
  const Case cases[] = {
      {{TESSARIN_PLAY_PATH, "--nick", "two words"}, 2,
       "the nickname 'two words' is not allowed: a nickname is 1 to 19 characters from ! to z", 0},
      {{TESSARIN_WATCH_PATH, "--nick", "abcdefghijklmnopqrst"}, 2, "is not allowed", 0},
      {{TESSARIN_WATCH_PATH, "--nick", "tilde~"}, 2, "is not allowed", 0},
      // Refused datagrams: given up on after two seconds of them, not before.
      {{TESSARIN_WATCH_PATH, "--port", closed, "--plain"}, 1,
       "nothing is listening there (127.0.0.1 port " + closed + "); is the server running?", 2000},
      {{TESSARIN_WATCH_PATH, "--port", live, "--plain"}, 1,
       "refused to let us watch: No followers! (this server does not allow spectators)", 0},
      {{TESSARIN_WATCH_PATH, "--port", live}, 1,
       "printing one line per message instead of drawing: standard output is not a terminal", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string path = folder + "/words.txt";
    childprocess tool;
    long long startedAt = NowMs();
    ASSERT_TRUE(tool.Start(c.argv, path));
    int status = -1;
    // Well inside the 15 s a join may wait for an answer.
    ASSERT_TRUE(tool.WaitForExit(12000, status));
    EXPECT_GE(NowMs() - startedAt, c.atLeastMs);
    EXPECT_EQ(status, c.status);
    std::string output = ReadWholeFile(path);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
}

// A static HTTP server on loopback with a fixed /servers.json, standing in
// for the metaserver.
class StaticListServer {
 public:
  bool Start(const std::string& folder, const std::string& body) {
    // Debian's own python3 (python3-yaml of the test packages brings it).
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) return false;
    std::string root = folder + "/www";
    if (system(("mkdir -p " + root).c_str()) != 0) return false;
    if (!WriteWholeFile(root + "/servers.json", body)) return false;
    port_ = FreeTcpPort();
    if (!process_.Start({python, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root,
                         std::to_string(port_)},
                        folder + "/http.txt"))
      return false;
    return WaitForText(folder + "/http.txt", "Serving HTTP", 5000);
  }
  int Port() const { return port_; }

 private:
  static int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }

  int port_ = 0;
  childprocess process_;
};

std::string ListBody(int livePort) {
  return R"({"servers":[{"address":"192.0.2.1","port":8550,"local":false,"description":"far away","version":"1.3.2",)"
         R"("dedicated":true,"lightning":false,"gametime":5,"players":0,"followers":false,"rtt_ms":40},)"
         R"({"address":"127.0.0.1","port":)" +
         std::to_string(livePort) +
         R"(,"local":true,"description":"the test's server","version":"1.3.2","dedicated":true,)"
         R"("lightning":false,"gametime":1,"players":1,"followers":true,"rtt_ms":0}],)"
         R"("generated":"2026-12-16T17:05:00Z"})";
}

// --list in a terminal: the arrows choose, Enter joins.
TEST(EndToEnd, ListPicksAServerAndJoins) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, FastSettings(true)));
  StaticListServer list;
  if (!list.Start(folder, ListBody(server.port))) GTEST_SKIP() << "no python3 for the stand-in metaserver";
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 100, 24,
                             "LANG=C.UTF-8 " + std::string(TESSARIN_PLAY_PATH) + " --list 127.0.0.1:" +
                                 std::to_string(list.Port()) + " --nick ann; echo status $?; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen("the test's server", 5000, &pane)) << pane;
  EXPECT_NE(pane.find("far away"), std::string::npos) << pane;
  // The server where a player waits comes first, and the picker opens on it.
  EXPECT_LT(pane.find("the test's server"), pane.find("far away")) << pane;
  terminal.SendKeys("Enter");
  ASSERT_TRUE(terminal.WaitForScreen("ann (player 0, you)", 5000, &pane)) << pane;
  terminal.SendKeys("q");
  EXPECT_TRUE(terminal.WaitForScreen("status 0", 5000, &pane)) << pane;
}

// --list without a terminal prints the list and ends; watch offers only
// servers that take spectators; an unreachable metaserver is one line.
TEST(EndToEnd, ListWithoutTerminalPrintsIt) {
  std::string folder = MakeTempFolder();
  StaticListServer list;
  if (!list.Start(folder, ListBody(8551))) GTEST_SKIP() << "no python3 for the stand-in metaserver";
  std::string meta = "127.0.0.1:" + std::to_string(list.Port());
  std::string nobody = "127.0.0.1:" + std::to_string(FreeUdpPort());
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string output;  // a regular expression for all of it
  };
  const Case cases[] = {
      {{TESSARIN_PLAY_PATH, "--list", meta}, 0,
       "2 servers listed by " + meta + "\n"
       "  127\\.0\\.0\\.1:8551  1/2 players, 1 player waiting  the test's server  \\(1 min, spectators, 0 ms\\)\n"
       "  192\\.0\\.2\\.1:8550  0/2 players, empty  far away  \\(5 min, 40 ms\\)\n"},
      {{TESSARIN_WATCH_PATH, "--list", meta}, 0,
       "1 server listed by " + meta + " that take spectators\n"
       "  127\\.0\\.0\\.1:8551  1/2 players, fewer than two players  the test's server  \\(1 min, spectators, "
       "0 ms\\)\n"},
      {{TESSARIN_PLAY_PATH, "--list", nobody}, 1,
       "tessarin-play: cannot get the list of servers from the metaserver at " + nobody +
           ": cannot reach it: Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[2]);
    std::string path = folder + "/list.txt";
    childprocess tool;
    ASSERT_TRUE(tool.Start(c.argv, path));
    int status = -1;
    ASSERT_TRUE(tool.WaitForExit(10000, status));
    EXPECT_EQ(status, c.status);
    std::string output = ReadWholeFile(path);
    EXPECT_TRUE(std::regex_match(output, std::regex(c.output))) << output;
  }
}

}  // namespace

namespace {

// A game that was decided before the newcomer sat down: alice plays one game
// and goes, bob (who never moves) stays and asks for game after game, and
// once the server has dropped alice the game waits, decided, in the seat she
// left.
class DecidedSeat {
 public:
  bool Start(const std::string& folder) {
    if (!server_.Start(TESSARIND_PATH, FastSettings(false))) return false;
    port_ = std::to_string(server_.port);
    bobLog_ = folder + "/bob.txt";
    if (!alice_.Start({TESSARIN_BOT_PATH, "--port", port_, "--nick", "alice", "--games", "1"}, folder + "/alice.txt"))
      return false;
    if (!StartIdlePlayer(&bob_, port_, "bob", bobLog_)) return false;
    int status = -1;
    if (!alice_.WaitForExit(60000, status) || status != 0) return false;
    // The server's time-out (3 s) frees her seat; bob hears that he is alone.
    return WaitForText(bobLog_, "the opponent left", 10000);
  }
  const std::string& Port() const { return port_; }

 private:
  liveserver server_;
  childprocess alice_, bob_;
  std::string port_, bobLog_;
};

}  // namespace

// Sitting down in that seat says whose the result is: never "You lost" or
// "You won", but the sentence that says what to do; n starts a new game
// (bob asks for one too).
TEST(EndToEnd, SeatTakenInADecidedGameSaysSo) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  DecidedSeat seat;
  ASSERT_TRUE(seat.Start(folder)) << ReadWholeFile(folder + "/alice.txt") << ReadWholeFile(folder + "/bob.txt");
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             "LANG=C.UTF-8 " + std::string(TESSARIN_PLAY_PATH) + " --port " + seat.Port() +
                                 " --nick carol; echo status $?; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen("The game before you sat down is over; press N", 5000, &pane)) << pane;
  EXPECT_NE(pane.find("to ask for a new one (it starts when your"), std::string::npos) << pane;
  // For three seconds, not a word of the old result as ours.
  long long until = NowMs() + 3000;
  while (NowMs() < until) {
    pane = terminal.Capture();
    ASSERT_EQ(pane.find("You lost"), std::string::npos) << pane;
    ASSERT_EQ(pane.find("You won"), std::string::npos) << pane;
    usleep(100 * 1000);
  }
  terminal.SendKeys("n");
  EXPECT_TRUE(terminal.WaitForScreen("game running", 5000, &pane)) << pane;
  EXPECT_EQ(pane.find("The game before you sat down"), std::string::npos) << pane;
  terminal.SendKeys("q");
  ASSERT_TRUE(terminal.WaitForScreen("status 0", 5000, &pane)) << pane;
  // Nor in the closing line: no game was played in this seat.
  EXPECT_NE(pane.find("tessarin-play: no game finished"), std::string::npos) << pane;
}

// The bot's record leaves that result out (it used to count a lost game of
// 0.000 s) and asks for a new game, which it then plays.
TEST(EndToEnd, BotDoesNotCountAGameDecidedBeforeItSatDown) {
  std::string folder = MakeTempFolder();
  DecidedSeat seat;
  ASSERT_TRUE(seat.Start(folder)) << ReadWholeFile(folder + "/alice.txt") << ReadWholeFile(folder + "/bob.txt");
  std::string log = folder + "/dave.txt";
  childprocess dave;
  ASSERT_TRUE(dave.Start({TESSARIN_BOT_PATH, "--port", seat.Port(), "--nick", "dave", "--games", "1"}, log));
  int status = -1;
  ASSERT_TRUE(dave.WaitForExit(90000, status)) << ReadWholeFile(log);
  EXPECT_EQ(status, 0);
  std::string output = ReadWholeFile(log);
  EXPECT_NE(output.find("dave: the game before we sat down is over; asking for a new one"), std::string::npos)
      << output;
  std::vector<std::string> games = LinesAfter(output, "dave: game ");
  ASSERT_EQ(games.size(), 1u) << output;
  EXPECT_EQ(games[0].find(" 0.0"), std::string::npos) << output;
  EXPECT_NE(output.find("dave: played 1 game, "), std::string::npos) << output;
}

// Players who ask for a new game at once: the spectator's result stays beside
// the board for five seconds while the next game runs (it used to last as
// long as the players took to ask, milliseconds), and the strip under the board
// keeps it, at 80 x 24.
TEST(EndToEnd, SpectatorSeesEveryResultForFiveSeconds) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string folder = MakeTempFolder();
  BotMatch match;
  ASSERT_TRUE(match.StartAgainstIdle(folder, {"--rematch"}));
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start(folder, 80, 24,
                             "LANG=C.UTF-8 " + WatchBinary() + " --port " + match.port +
                                 " --nick eve --retry 20; sleep 30"));
  std::string pane;
  ASSERT_TRUE(terminal.WaitForScreen("RESULT: ", 60000, &pane)) << pane;
  long long seenAt = NowMs();
  bool nextGameSeen = false;
  while (NowMs() - seenAt < 4800) {
    pane = terminal.Capture();
    ASSERT_NE(pane.find("RESULT: "), std::string::npos) << "after " << NowMs() - seenAt << " ms\n" << pane;
    nextGameSeen = nextGameSeen || pane.find("new game running; the last one:") != std::string::npos;
    usleep(100 * 1000);
  }
  EXPECT_TRUE(nextGameSeen) << pane;
  // Beside the board, never over it: all fourteen board lines are whole.
  EXPECT_EQ(LinesAfter(pane, " |").size(), 14u) << pane;
  EXPECT_NE(pane.find("\n last games: "), std::string::npos) << pane;
}

// After a shot the selected slot is empty: tessarin-play takes the next
// filled one by itself (before, the selection stayed on the empty slot and
// Space did nothing until a or d, or the server refilled that slot);
// --manual-slots keeps the old way.
TEST(EndToEnd, AfterAShotTheNextFilledSlotIsSelected) {
  if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* option;
    bool moves;
  };
  const Case cases[] = {{"", true}, {"--manual-slots", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string folder = MakeTempFolder();
    SeatedPlayer player;
    ASSERT_TRUE(player.Start(folder, c.option)) << player.Terminal().Capture();
    // Fields: ENEMYSLOTS s0..s4 selection held.
    const std::string slots = "bob: ENEMYSLOTS ";
    ASSERT_TRUE(WaitForNumbers(player.BobLog(), slots,
                               [](const std::vector<int>& n) { return n.size() == 7 && n[5] == 0 && n[6] != 0; },
                               5000))
        << ReadWholeFile(player.BobLog());
    player.Terminal().SendKeys("Space");
    ASSERT_TRUE(WaitForText(player.BobLog(), "bob: ENEMYNOSHOOT", 3000)) << ReadWholeFile(player.BobLog());
    bool moved = WaitForNumbers(player.BobLog(), slots,
                                [](const std::vector<int>& n) { return n[5] != 0 && n[6] != 0; }, 1500);
    EXPECT_EQ(moved, c.moves) << ReadWholeFile(player.BobLog());
  }
}

// tessarin-bot --retry keeps trying instead of quitting: while both seats
// are taken it waits, and sits down once one is freed; where nothing
// listens it keeps asking for as long as it was told, with pauses between.
TEST(EndToEnd, BotRetriesUntilASeatIsFree) {
  std::string folder = MakeTempFolder();
  liveserver server;
  ASSERT_TRUE(server.Start(TESSARIND_PATH, FastSettings(false)));
  std::string port = std::to_string(server.port);
  childprocess alice, bob, carol;
  ASSERT_TRUE(alice.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "alice", "--games", "1"}, folder + "/a.txt"));
  ASSERT_TRUE(StartIdlePlayer(&bob, port, "bob", folder + "/b.txt"));
  ASSERT_TRUE(WaitForText(folder + "/a.txt", "alice: playing, both players are here", 5000));
  std::string log = folder + "/carol.txt";
  ASSERT_TRUE(carol.Start({TESSARIN_BOT_PATH, "--port", port, "--nick", "carol", "--games", "1", "--retry"}, log));
  EXPECT_TRUE(WaitForText(log, "carol: both seats are taken; trying again in 1 s", 5000)) << ReadWholeFile(log);
  int status = -1;
  ASSERT_TRUE(carol.WaitForExit(90000, status)) << ReadWholeFile(log);
  EXPECT_EQ(status, 0) << ReadWholeFile(log);
  std::string output = ReadWholeFile(log);
  EXPECT_NE(output.find("carol: connected to 127.0.0.1 port " + port), std::string::npos) << output;
  EXPECT_NE(output.find("carol: played 1 game"), std::string::npos) << output;

  std::string closed = std::to_string(FreeUdpPort());
  std::string nobodyLog = folder + "/nobody.txt";
  childprocess nobody;
  long long startedAt = NowMs();
  ASSERT_TRUE(nobody.Start({TESSARIN_BOT_PATH, "--port", closed, "--nick", "dan", "--retry", "4"}, nobodyLog));
  ASSERT_TRUE(nobody.WaitForExit(20000, status)) << ReadWholeFile(nobodyLog);
  EXPECT_GE(NowMs() - startedAt, 4000);
  EXPECT_EQ(status, 1);
  output = ReadWholeFile(nobodyLog);
  EXPECT_NE(output.find("dan: nothing is listening there; trying again in 1 s"), std::string::npos) << output;
  EXPECT_NE(output.find("nothing is listening there (127.0.0.1 port " + closed + ")"), std::string::npos) << output;
}
