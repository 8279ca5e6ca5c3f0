// Whose a result is, how long it is shown, and the strip of the last games,
// fed the messages a tool receives in the order the server sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_render.h"
#include "result_log.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

// A GameView and a ResultLog fed together, with a clock the test moves.
struct Client {
  explicit Client(bool seated) : log(seated) {}
  GameView view;
  ResultLog log;
  long long now = 1000;

  void Take(const std::string& text) {
    ServerMessage message;
    std::string datagram = text + std::string(1, '\0');
    ASSERT_EQ(ParseServerMessage(datagram.data(), datagram.size(), message), ParseStatus::Ok) << text;
    view.Apply(message, now);
    log.Observe(message, view, now);
  }
  // The server's whole state, as whoever sits down gets it: slots last, then
  // the result when the game is over.
  void FullState(const std::string& own, const std::string& enemy, const char* result) {
    Take("YOUARETWO");
    if (!own.empty()) Take("YOURNICK " + own);  // a player is not told its own
    Take("ENEMYNICK " + enemy);
    Take("YOUCANSHOOT");
    Take(EmptyBoardMessage());
    Take("TIMELEFT 3000 1");
    Take("YOURSCORE 100");
    Take("ENEMYSCORE 0");
    Take("YOURSLOTS 1 2 3 4 5 0 1");
    Take("ENEMYSLOTS 1 2 3 4 5 0 1");
    if (result != nullptr) Take(result);
  }
  std::string Status(int seat) {
    RenderStyle style;
    style.color = false;
    style.seat = seat;
    style.results = &log;
    style.nowMs = now;
    ScreenGrid grid;
    RenderScreen(view, style, grid);
    std::string text;
    for (int row = 0; row < grid.Rows(); ++row) text += grid.RowText(row) + "\n";
    return text;
  }
};

TEST(ResultLog, SeatTakenInADecidedGameIsNotOurResult) {
  Client player(true);
  player.Take("CONNECTIONACCEPTED");
  player.FullState("", "bob", "YOULOST");
  EXPECT_TRUE(player.log.ArrivedDecided());
  EXPECT_TRUE(player.log.Recent().empty());
  EXPECT_EQ(player.log.Shown(player.view, player.now), nullptr);
  std::string screen = player.Status(0);
  EXPECT_EQ(screen.find("You lost"), std::string::npos) << screen;
  EXPECT_NE(screen.find("The game before you sat down is over; press N"), std::string::npos) << screen;
  // The next game is ours: its result counts and is shown.
  player.Take("NEWGAME");
  EXPECT_FALSE(player.log.ArrivedDecided());
  player.Take("YOUWON");
  ASSERT_EQ(player.log.Recent().size(), 1u);
  EXPECT_NE(player.Status(0).find("You won"), std::string::npos);
}

TEST(ResultLog, ResultsWithinAGameOrAfterSittingDownAreOurs) {
  // A result that arrives after the full state, in a game already running
  // when we sat down, belongs to us; so does one after a spectator's join
  // re-sent the state to everyone.
  Client player(true);
  player.Take("CONNECTIONACCEPTED");
  player.FullState("", "bob", nullptr);
  player.Take("YOURBLOCK 0 5 24 1 0");
  player.Take("YOULOST");
  EXPECT_FALSE(player.log.ArrivedDecided());
  ASSERT_EQ(player.log.Recent().size(), 1u);
  player.FullState("", "bob", "YOULOST");  // a spectator joined
  EXPECT_FALSE(player.log.ArrivedDecided());
  EXPECT_EQ(player.log.Recent().size(), 1u);
  // Alone first, then the opponent sits down: that full state is our first.
  Client waiting(true);
  waiting.Take("CONNECTIONACCEPTED");
  waiting.Take("YOUAREALONE");
  waiting.FullState("", "bob", nullptr);
  waiting.Take("TIMELEFT 2990 1");  // a frame of play
  waiting.Take("YOUWON");
  EXPECT_FALSE(waiting.log.ArrivedDecided());
  EXPECT_EQ(waiting.log.Recent().size(), 1u);
}

// A spectator sees alice beat bob, bob leave, carol sit down: the result is
// still alice's over bob, never carol's.
TEST(ResultLog, SpectatorKeepsTheNamesTheGameWasPlayedBy) {
  Client spectator(false);
  spectator.Take("CONNECTIONACCEPTED");
  spectator.FullState("alice", "bob", nullptr);
  spectator.Take("YOUWON");
  spectator.Take("YOURSCORE 375");  // trails the result in its frame
  ASSERT_EQ(spectator.log.Recent().size(), 1u);
  EXPECT_EQ(spectator.log.Recent().back().game.scores[0], 375);
  spectator.Take("YOUAREALONE");
  spectator.now += 4000;
  spectator.FullState("alice", "carol", "YOUWON");
  EXPECT_TRUE(spectator.log.ArrivedDecided());
  EXPECT_EQ(spectator.log.Newcomer(), "carol");
  const FinishedGame& kept = spectator.log.Recent().back().game;
  EXPECT_STREQ(kept.nicks[1], "bob");
  EXPECT_EQ(kept.scores[0], 375);
  std::string screen = spectator.Status(-1);
  EXPECT_NE(screen.find("The game before carol sat down is over"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("carol wins"), std::string::npos) << screen;
  EXPECT_NE(screen.find("alice 375:0"), std::string::npos) << screen;
}

// Players who rematch at once: the result stays for five seconds beside the
// board, then only the strip keeps it; the strip holds the last five.
TEST(ResultLog, ResultStaysFiveSecondsAndTheStripKeepsFive) {
  Client spectator(false);
  spectator.Take("CONNECTIONACCEPTED");
  spectator.FullState("alice", "bob", nullptr);
  for (int game = 0; game < 7; ++game) {
    spectator.Take("YOURSCORE " + std::to_string(game));
    spectator.Take(game % 2 == 0 ? "YOUWON" : "YOULOST");
    spectator.Take("NEWGAME");
    spectator.now += 100;
  }
  const std::deque<LoggedResult>& recent = spectator.log.Recent();
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent.front().game.scores[0], 2);  // games 3..7
  EXPECT_NE(spectator.log.Shown(spectator.view, spectator.now), nullptr);
  std::string screen = spectator.Status(-1);
  EXPECT_NE(screen.find("new game running; the last one:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("RESULT: alice wins"), std::string::npos) << screen;
  std::vector<std::string> strip = LastGamesLines(recent, -1, 78, 2);
  ASSERT_EQ(strip.size(), 1u);
  EXPECT_EQ(strip[0], "last games: alice 6:0, bob 0:5, alice 4:0, bob 0:3, alice 2:0");

  spectator.now += ResultLog::kShownMs - 100 - 1;  // the last was decided 100 ms ago
  EXPECT_NE(spectator.log.Shown(spectator.view, spectator.now), nullptr);
  spectator.now += 1;
  EXPECT_EQ(spectator.log.Shown(spectator.view, spectator.now), nullptr);
  screen = spectator.Status(-1);
  EXPECT_EQ(screen.find("RESULT:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("last games: alice 6:0"), std::string::npos) << screen;
}

// Long names and scores: the oldest results give way before the strip
// outgrows its lines; a player's strip speaks from its seat.
TEST(ResultLog, StripFitsItsRoom) {
  std::deque<LoggedResult> recent(5);
  for (LoggedResult& result : recent) {
    result.game.known = true;
    result.game.winnerIndex = 1;
    std::snprintf(result.game.nicks[1], sizeof result.game.nicks[1], "%s", "abcdefghijklmnopqrs");
    result.game.scores[1] = 12345;
    result.game.scores[0] = 9999;
  }
  for (int width : {20, 45, 78}) {
    for (int lines : {1, 2}) {
      std::vector<std::string> strip = LastGamesLines(recent, -1, width, lines);
      EXPECT_LE(static_cast<int>(strip.size()), lines);
      for (const std::string& line : strip) EXPECT_LE(static_cast<int>(line.size()), width) << line;
    }
  }
  EXPECT_EQ(LastGamesLines(recent, -1, 78, 1)[0], "last games: abcdefgh 12345:9999, abcdefgh 12345:9999, abcdefgh 12345:9999");
  EXPECT_EQ(LastGamesLines(recent, 0, 78, 1)[0],
            "last games: lost 9999:12345, lost 9999:12345, lost 9999:12345, lost 9999:12345");
}

}  // namespace

namespace {

// At 80 x 24 a strip that needs two lines takes one from the chat: the
// picture stays 24 lines, the board whole, the keys on the last line.
TEST(ResultLog, CompactLayoutKeepsItsSizeWithALongStrip) {
  Client spectator(false);
  spectator.Take("CONNECTIONACCEPTED");
  spectator.FullState("abcdefghijklmnopqrs", "srqponmlkjihgfedcba", nullptr);
  for (int game = 0; game < 5; ++game) {
    spectator.Take("YOURSCORE 12345");
    spectator.Take("YOUWON");
    spectator.Take("NEWGAME");
  }
  for (int line = 0; line < 6; ++line) spectator.Take("CHAT <x> line " + std::to_string(line));
  RenderStyle style;
  style.color = true;
  style.utf8 = true;
  style.halfBlocks = true;
  style.keyHelp = true;
  style.results = &spectator.log;
  style.nowMs = spectator.now;
  ScreenGrid grid;
  RenderScreen(spectator.view, style, grid);
  ASSERT_EQ(grid.Rows(), kCompactScreenRows);
  EXPECT_EQ(grid.RowText(16).rfind(" +---", 0), 0u) << grid.RowText(16);
  EXPECT_EQ(grid.RowText(17).rfind(" last games: abcdefgh 12345:0", 0), 0u) << grid.RowText(17);
  EXPECT_NE(grid.RowText(18).find("abcdefgh 12345:0"), std::string::npos) << grid.RowText(18);
  EXPECT_NE(grid.RowText(19).find("chat: "), std::string::npos) << grid.RowText(19);
  EXPECT_NE(grid.RowText(21).find("<x> line 5"), std::string::npos) << grid.RowText(21);
  EXPECT_NE(grid.RowText(23).find("keys: t chat"), std::string::npos) << grid.RowText(23);
}

}  // namespace
