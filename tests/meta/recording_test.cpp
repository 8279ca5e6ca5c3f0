// A followed game's recording: the escaping that keeps one datagram on one
// line, the reader that refuses anything but the format, and the recorder
// that cuts the follower's stream into games, fed the datagrams a follower
// gets in the order the server sends them, then a real game of two bots.
#include "recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "game_recorder.h"
#include "game_view.h"
#include "message.h"

#if defined(TESSARIND_PATH) && defined(TESSARIN_BOT_PATH)
#include "childprocess.h"
#include "liveserver.h"
#include "monotonic.h"
#include "scratchfiles.h"
#include "udpsocket.h"
#endif

namespace {

using meta::game_record;
using meta::parsed_recording;

const long long kWall = 1798779600000;  // 2027-01-01T05:00:00.000Z

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(Recording, EveryByteValueComesBackAsItWas) {
  const std::string all = AllBytes();
  std::string escaped = meta::EscapeDatagram(all.data(), all.size());
  for (char c : escaped) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
  EXPECT_EQ(meta::EscapeDatagram("a\\b\n\x7f\xff~ ", 8), "a\\x5cb\\x0a\\x7f\\xff~ ");

  meta::recording_writer writer("127.0.0.1:5555", all, kWall + 123, true, "12:05");
  writer.Made(0, all.data(), all.size());
  writer.Received(7, all.data(), all.size());
  writer.Received(7, "", 0);
  writer.End(9, meta::WonOutcome(1, "time-up"));
  parsed_recording read;
  std::string error;
  ASSERT_TRUE(meta::ParseRecording(writer.Text(), read, error)) << error;
  EXPECT_EQ(read.server, "127.0.0.1:5555");
  EXPECT_EQ(read.description, all);
  EXPECT_EQ(read.started, "2027-01-01T05:00:00.123Z");
  EXPECT_TRUE(read.joined);
  EXPECT_EQ(read.joinedAt, "12:05");
  ASSERT_EQ(read.lines.size(), 3u);
  EXPECT_TRUE(read.lines[0].made);
  EXPECT_EQ(read.lines[0].text, all);
  EXPECT_FALSE(read.lines[1].made);
  EXPECT_EQ(read.lines[1].ms, 7);
  EXPECT_EQ(read.lines[1].text, all);
  EXPECT_EQ(read.lines[2].text, "");
  EXPECT_EQ(read.endMs, 9);
  EXPECT_EQ(read.outcome, "won 1 time-up");
}

// A recording as the writer makes it, one string per line.
std::vector<std::string> GoodLines() {
  return {"tessarin-recording 1",
          "server 127.0.0.1:5555",
          "description Friday \\x5c league",
          "started 2027-01-01T05:00:00.123Z",
          "from start",
          "0 m YOUARETWO",
          "0 r NEWGAME",
          "120 r CHAT a: \\x0a",
          "end 120 won 0 home-rows"};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Line `number` (from 1) replaced, or removed when `with` is null.
std::string With(int number, const char* with) {
  std::vector<std::string> lines = GoodLines();
  if (with == nullptr) {
    lines.erase(lines.begin() + number - 1);
  } else {
    lines[number - 1] = with;
  }
  return Joined(lines);
}

std::string Inserted(int before, const std::string& line) {
  std::vector<std::string> lines = GoodLines();
  lines.insert(lines.begin() + before - 1, line);
  return Joined(lines);
}

TEST(Recording, ReaderRefusesAnythingButTheFormat) {
  struct refused {
    std::string file;
    std::string error;
  };
  const std::string good = Joined(GoodLines());
  const refused cases[] = {
      {"", "line 1: not a recording: the first line must be \"tessarin-recording 1\""},
      {With(1, "tessarin-recording 2"), "line 1: not a recording: the first line must be \"tessarin-recording 1\""},
      {With(2, nullptr), "line 2: expected the server line (\"server a.b.c.d:port\")"},
      {"tessarin-recording 1\nserver 127.0.0.1:5555\n", "line 3: the recording ends before the description line"},
      {Inserted(3, "started 2027-01-01T05:00:00.123Z"), "line 3: expected the description line (\"description text\")"},
      {With(2, "server 300.0.0.1:5555"), "line 2: the server is not an address a.b.c.d:port"},
      {With(2, "server 127.0.0.1:0"), "line 2: the server's port is not 1..65535"},
      {With(2, "server example.org:5555"), "line 2: the server is not an address a.b.c.d:port"},
      {With(4, "started 2027-13-01T05:00:00.123Z"), "line 4: the start is not a UTC time YYYY-MM-DDTHH:MM:SS.mmmZ"},
      {With(4, "started 2027-01-01 05:00:00Z"), "line 4: the start is not a UTC time YYYY-MM-DDTHH:MM:SS.mmmZ"},
      {With(5, "from joined 1:60"), "line 5: the start is neither \"from start\" nor \"from joined M:SS\""},
      {With(5, "from joined 01:00"), "line 5: the start is neither \"from start\" nor \"from joined M:SS\""},
      {With(5, nullptr), "line 5: expected the from line (\"from start, or joined M:SS\")"},
      {With(7, "0 x NEWGAME"), "line 7: an unknown kind of entry (m or r)"},
      {With(7, "0 rNEWGAME"), "line 7: no space after the kind"},
      {With(7, "+0 r NEWGAME"), "line 7: neither an entry (<ms> m|r <text>) nor the end line"},
      {Inserted(8, "130 r PING 1"), "line 9: the time goes back"},
      {With(8, "12345678901 r PING 1"), "line 8: the time has more than 10 digits"},
      {With(8, "0120 r PING 1"), "line 8: the time has a leading zero"},
      {With(8, "120 r CHAT a:\tb"), "line 8: byte 0x09 outside 0x20..0x7e"},
      {With(8, "120 r CHAT a: \xc3\xa9"), "line 8: byte 0xc3 outside 0x20..0x7e"},
      {With(8, "120 r CHAT a: \r"), "line 8: byte 0x0d outside 0x20..0x7e"},
      {With(8, "120 r CHAT a: \\n"), "line 8: a backslash not followed by x and two lower-case hex digits"},
      {With(8, "120 r CHAT a: \\x0A"), "line 8: a backslash not followed by x and two lower-case hex digits"},
      {With(8, "120 r CHAT a: \\x0"), "line 8: a backslash not followed by x and two lower-case hex digits"},
      {With(8, "120 r CHAT a: \\x41"), "line 8: an escaped byte that is written as itself"},
      {With(3, "description Friday \\ league"), "line 3: a backslash not followed by x and two lower-case hex digits"},
      {Inserted(8, "100 m ENEMYNICK bob"), "line 8: a made line after a received one"},
      {With(9, nullptr), "line 9: the recording ends without an end line"},
      {good + "0 r PING 2\n", "line 10: something after the end line"},
      {good + "\n", "line 10: something after the end line"},
      {With(9, "end 119 won 0 home-rows"), "line 9: the time goes back"},
      {With(9, "end 120 won 2 home-rows"), "line 9: an unknown outcome \"won 2 home-rows\""},
      {With(9, "end 120 lost 0 home-rows"), "line 9: an unknown outcome \"lost 0 home-rows\""},
      {With(9, "end 120"), "line 9: no outcome after the end time"},
      {good.substr(0, good.size() - 1), "line 9: the line has no line end"},
  };
  for (const refused& c : cases) {
    parsed_recording read;
    std::string error;
    EXPECT_FALSE(meta::ParseRecording(c.file, read, error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
  // What the format allows: an empty description and text, a late join, each outcome.
  for (const std::string& file :
       {good, With(3, "description "), With(5, "from joined 0:00"), With(5, "from joined 65:59"), With(8, "120 r "),
        With(9, "end 500 cut"), With(9, "end 120 abandoned"), With(9, "end 120 unfinished"),
        With(9, "end 9999999999 won 1 unknown")}) {
    parsed_recording read;
    std::string error;
    EXPECT_TRUE(meta::ParseRecording(file, read, error)) << error << "\n" << file;
  }
}

// ---------------------------------------------------------------------------
// The recorder, fed by hand

std::string BoardWithCell(int row) {
  std::string cells(tessarin::kBoardCells, '0');
  if (row >= 0) cells[row * tessarin::kBoardColumns + 5] = '1';
  return "BLOCKMAP " + cells;
}

// A follower's view and recorder, fed as the follower would be, with a clock
// the test moves.
struct Follower {
  explicit Follower(bool chat = false, int minutes = 1) {
    recorder.SetDone([this](game_record&& game) { games.push_back(std::move(game)); });
    recorder.SetServer("127.0.0.1:5555", "Friday \\ league\n");
    recorder.SetWallClock([this] { return kWall + now; });
    recorder.SetRecordChat(chat);
    recorder.SetGameMinutes(minutes);
  }

  void Take(const std::string& text, long long afterMs = 10) {
    now += afterMs;
    std::string datagram = text + std::string(1, '\0');
    tessarin::ServerMessage message;
    ASSERT_EQ(tessarin::ParseServerMessage(datagram.data(), datagram.size(), message), tessarin::ParseStatus::Ok)
        << text;
    view.Apply(message, now);
    recorder.Heard(datagram.data(), datagram.size(), message, view, now);
  }
  // What the server sends whoever arrives (and everyone else then): who
  // plays, the board, the clock, the scores, the slots last, then the result
  // of a game already decided.
  void Refresh(const std::string& own, const std::string& enemy, int timeLeft = 4500, const char* result = nullptr) {
    Take("YOUARETWO");
    Take("ENEMYNICK " + enemy, 0);
    Take("YOURNICK " + own, 0);
    Take("YOUCANSHOOT", 0);
    Take("ENEMYCANSHOOT", 0);
    Take(BoardWithCell(-1), 0);
    Take("TIMELEFT " + std::to_string(timeLeft) + " 1", 0);
    Take("YOURSCORE 0", 0);
    Take("ENEMYSCORE 0", 0);
    Take("YOURSLOTS 1 2 3 4 5 0 1", 0);
    Take("ENEMYSLOTS 1 2 3 4 5 0 1", 0);
    if (result != nullptr) Take(result, 0);
  }
  void NewGame() {
    Take("YOUNEWGAME");
    Take("ENEMYNEWGAME");
    Take("NEWGAME");
  }

  tessarin::GameView view;
  meta::game_recorder recorder;
  std::vector<game_record> games;
  long long now = 50000;
};

parsed_recording Read(const game_record& game) {
  parsed_recording read;
  std::string error;
  EXPECT_TRUE(meta::ParseRecording(game.log, read, error)) << error << "\n" << game.log;
  EXPECT_EQ(read.endMs, game.durationMs);
  return read;
}

// "ms m|r text" for each entry.
std::vector<std::string> Entries(const parsed_recording& read) {
  std::vector<std::string> entries;
  for (const meta::recorded_line& line : read.lines)
    entries.push_back(std::to_string(line.ms) + (line.made ? " m " : " r ") + line.text);
  return entries;
}

bool Holds(const std::vector<std::string>& entries, const std::string& entry) {
  for (const std::string& e : entries)
    if (e == entry) return true;
  return false;
}

TEST(GameRecorder, GameFromAnAgreedNewGameToItsResult) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  // Arrived after the result: that game is someone else's.
  f.Refresh("alice", "bob", 4500, "YOULOST");
  f.Take("PING 1");
  EXPECT_FALSE(f.recorder.Recording());
  f.NewGame();
  long long startedAt = f.now;
  f.Take("YOURBLOCK 0 5 24 1 0");
  f.Take("PING 2");
  f.Take("YOURSCORE 100");
  f.Take("YOURLINES 1", 0);
  f.Take(BoardWithCell(2), 20);  // a cell in player 1's home rows
  f.Take("YOUWON", 0);
  // The rest of the deciding frame: the board with its rows removed.
  f.Take(BoardWithCell(-1), 1);
  f.Take("PING 3", 60);
  ASSERT_EQ(f.games.size(), 1u);
  EXPECT_FALSE(f.recorder.Recording());
  const game_record& game = f.games[0];
  EXPECT_EQ(game.address, "127.0.0.1:5555");
  EXPECT_EQ(game.description, "Friday \\ league\n");
  EXPECT_FALSE(game.joined);
  EXPECT_EQ(game.nicks[0], "alice");
  EXPECT_EQ(game.nicks[1], "bob");
  ASSERT_EQ(game.holders.size(), 2u);
  EXPECT_EQ(game.holders[1].seat, 1);
  EXPECT_EQ(game.holders[1].nick, "bob");
  EXPECT_EQ(game.holders[1].fromMs, 0);
  EXPECT_EQ(game.winner, 0);
  EXPECT_EQ(game.how, "home-rows");
  EXPECT_EQ(game.scores[0], 100);
  EXPECT_EQ(game.lines[0], 1);
  EXPECT_EQ(game.durationMs, 51);
  EXPECT_EQ(game.startedUnixMs, kWall + startedAt);
  EXPECT_EQ(game.endedUnixMs, game.startedUnixMs + 51);

  parsed_recording read = Read(game);
  EXPECT_EQ(read.description, "Friday \\ league\n");
  EXPECT_FALSE(read.joined);
  EXPECT_EQ(read.outcome, "won 0 home-rows");
  std::vector<std::string> entries = Entries(read);
  ASSERT_GE(entries.size(), 6u);
  const std::vector<std::string> opening = {"0 m YOUARETWO", "0 m ENEMYNICK bob",         "0 m YOURNICK alice",
                                            "0 r NEWGAME",   "10 r YOURBLOCK 0 5 24 1 0", "20 r PING 2"};
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 6), opening);
  EXPECT_EQ(entries.back(), "51 r " + BoardWithCell(-1));
  EXPECT_FALSE(Holds(entries, "111 r PING 3"));
}

TEST(GameRecorder, HowAGameEndedIsReadFromItsOwnFrame) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Refresh("alice", "bob", 4500, "YOUWON");
  f.NewGame();
  f.Take(BoardWithCell(2));
  f.Take("YOURBLOCK 1 6 1 5 2", 0);
  // Declared for the home rows, then again for the piece near the far end:
  // the last declaration stands.
  f.Take("YOUWON", 0);
  f.Take("YOUWON", 0);
  f.Take("PING 1", 100);
  // The next game ends at once, before any board of its own: the home rows
  // in the last board message were the previous game's.
  f.NewGame();
  f.Take("YOURBLOCK 0 6 1 5 2");
  f.Take("YOUWON", 0);
  f.Take("PING 2", 100);
  ASSERT_EQ(f.games.size(), 2u);
  EXPECT_EQ(f.games[0].how, "piece-through");
  EXPECT_EQ(f.games[1].how, "piece-through");
  EXPECT_EQ(Read(f.games[1]).outcome, "won 0 piece-through");
}

TEST(GameRecorder, FollowerArrivingMidGameRecordsFromTheRefresh) {
  // Where the game clock stood: the game's length as announced (-1: none
  // set, which plays one minute; 0: not told) less the time left.
  struct arrival {
    int minutes, timeLeft;
    const char* joinedAt;
  };
  const arrival cases[] = {{1, 4500, "0:15"},  {5, 6000, "4:00"},  {-1, 5999, "0:00"},         {0, 3000, "0:30"},
                           {0, 10000, "0:20"}, {1, 15000, "0:30"}, {1, -2147483647, "9999:59"}};
  for (const arrival& c : cases) {
    Follower f(false, c.minutes);
    f.Take("CONNECTIONACCEPTED");
    long long refreshAt = f.now + 10;
    f.Refresh("alice", "bob", c.timeLeft);
    f.Take("CHAT Join: rec", 0);
    f.Take("ENEMYSCORE 225", 30);
    f.Take("TIMELEFT 3 1", 10);
    f.Take("YOULOST", 10);
    f.Take("PING 4", 100);
    ASSERT_EQ(f.games.size(), 1u) << c.timeLeft;
    const game_record& game = f.games[0];
    EXPECT_TRUE(game.joined);
    EXPECT_EQ(game.joinedAt, c.joinedAt) << c.minutes << " " << c.timeLeft;
    EXPECT_EQ(game.startedUnixMs, kWall + refreshAt);
    EXPECT_EQ(game.winner, 1);
    EXPECT_EQ(game.how, "time-up");
    EXPECT_EQ(game.scores[1], 225);
    EXPECT_EQ(game.durationMs, 50);
    parsed_recording read = Read(game);
    EXPECT_EQ(read.joinedAt, c.joinedAt);
    std::vector<std::string> entries = Entries(read);
    // The refresh is the server's own picture: received lines, no made ones.
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries[0], "0 r YOUARETWO");
    EXPECT_EQ(entries[10], "0 r ENEMYSLOTS 1 2 3 4 5 0 1");
    EXPECT_EQ(entries[13], "50 r YOULOST");
  }
}

TEST(GameRecorder, PlayerLeavingDuringTheGameLeavesItUnfinished) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Refresh("alice", "bob");
  f.Take("YOURSCORE 100", 20);
  f.Take("YOUAREALONE", 20);
  ASSERT_EQ(f.games.size(), 1u);
  EXPECT_EQ(f.games[0].winner, -1);
  EXPECT_EQ(f.games[0].how, "unfinished");
  EXPECT_EQ(f.games[0].scores[0], 100);
  EXPECT_EQ(Read(f.games[0]).outcome, "unfinished");
  EXPECT_EQ(Entries(Read(f.games[0])).back(), "40 r YOUAREALONE");

  // The game waits for a new opponent, who gets it as it stood.
  f.Refresh("alice", "carol", 3000);
  f.Take("PING 5");
  f.Take("YOUAREALONE");
  ASSERT_EQ(f.games.size(), 2u);
  EXPECT_TRUE(f.games[1].joined);
  EXPECT_EQ(f.games[1].nicks[1], "carol");
  EXPECT_EQ(f.games[1].how, "unfinished");
  // Both gone: the server starts a game with nobody seated; it starts nothing.
  f.Take("YOUARENONE");
  f.Take("NEWGAME", 0);
  f.Take("PING 6");
  EXPECT_EQ(f.games.size(), 2u);
  EXPECT_FALSE(f.recorder.Recording());
}

TEST(GameRecorder, NewGameBeforeAResultAbandonsAndStartsTheNext) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Refresh("alice", "bob", 4500, "YOUWON");
  f.NewGame();
  f.Take("YOURSCORE 100", 30);
  f.NewGame();
  long long secondAt = f.now;
  ASSERT_EQ(f.games.size(), 1u);
  EXPECT_EQ(f.games[0].how, "abandoned");
  EXPECT_EQ(f.games[0].winner, -1);
  EXPECT_EQ(f.games[0].scores[0], 100);
  EXPECT_EQ(Read(f.games[0]).outcome, "abandoned");
  EXPECT_EQ(Entries(Read(f.games[0])).back(), "50 r ENEMYNEWGAME");

  f.Take("YOULOST", 40);
  f.Take("PING 7", 100);
  ASSERT_EQ(f.games.size(), 2u);
  EXPECT_EQ(f.games[1].startedUnixMs, kWall + secondAt);
  EXPECT_EQ(f.games[1].winner, 1);
  EXPECT_EQ(f.games[1].scores[0], 0);
  std::vector<std::string> entries = Entries(Read(f.games[1]));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3], "0 r NEWGAME");
  EXPECT_EQ(entries[4], "40 r YOULOST");
}

TEST(GameRecorder, EndOfTheFollowCutsAGameWithoutResult) {
  struct ending {
    const char* last;  // before the follow ends; null: nothing
    const char* outcome;
  };
  const ending cases[] = {{nullptr, "cut"}, {"PING 8", "cut"}, {"YOUWON", "won 0 unknown"}};
  for (const ending& c : cases) {
    Follower f;
    f.Take("CONNECTIONACCEPTED");
    f.Refresh("alice", "bob", 4500, "YOUWON");
    f.NewGame();
    if (c.last != nullptr) f.Take(c.last);
    f.recorder.Stop(f.now + 5000);
    ASSERT_EQ(f.games.size(), 1u) << c.outcome;
    EXPECT_EQ(Read(f.games[0]).outcome, c.outcome);
    EXPECT_EQ(f.games[0].how, c.last != nullptr && std::string(c.last) == "YOUWON" ? "unknown" : "unfinished");
    // What it holds: up to its last datagram.
    EXPECT_EQ(f.games[0].durationMs, c.last != nullptr ? 10 : 0);
  }
  // A refresh still being read when the follow ends is no game yet.
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Take("YOUARETWO");
  f.Take("ENEMYNICK bob");
  f.recorder.Stop(f.now);
  EXPECT_TRUE(f.games.empty());
}

TEST(GameRecorder, SeatThatChangesHandsHasBothHolders) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Refresh("alice", "bob", 4500, "YOUWON");
  f.NewGame();
  f.Take("PING 1", 100);
  // Another spectator's arrival sends everyone the picture again: same holders.
  f.Refresh("alice", "bob");
  f.Take("ENEMYNICK carol", 100);
  f.Take("YOUWON", 100);
  f.Take("PING 2", 100);
  ASSERT_EQ(f.games.size(), 1u);
  const game_record& game = f.games[0];
  EXPECT_EQ(game.nicks[0], "alice");
  EXPECT_EQ(game.nicks[1], "carol");
  ASSERT_EQ(game.holders.size(), 3u);
  EXPECT_EQ(game.holders[0].nick, "alice");
  EXPECT_EQ(game.holders[1].nick, "bob");
  EXPECT_EQ(game.holders[2].seat, 1);
  EXPECT_EQ(game.holders[2].nick, "carol");
  EXPECT_EQ(game.holders[2].fromMs, 210);
}

TEST(GameRecorder, RefreshOfADecidedGameIsNoNewGame) {
  Follower f;
  f.Take("CONNECTIONACCEPTED");
  f.Refresh("alice", "bob", 4500, "YOUWON");
  f.NewGame();
  f.Take("YOULOST", 100);
  f.Take("PING 1", 100);
  ASSERT_EQ(f.games.size(), 1u);
  // After the result alice leaves; carol sits down in the decided game,
  // then another spectator arrives: both refreshes end with that result.
  f.Take("YOUAREALONE");
  f.Refresh("carol", "bob", 4500, "YOULOST");
  f.Take("PING 2");
  f.Refresh("carol", "bob", 4500, "YOULOST");
  f.Take("PING 3");
  EXPECT_EQ(f.games.size(), 1u);
  EXPECT_FALSE(f.recorder.Recording());
  f.NewGame();
  f.Take("YOUWON", 100);
  f.Take("PING 4", 100);
  ASSERT_EQ(f.games.size(), 2u);
  EXPECT_EQ(f.games[1].nicks[0], "carol");
  EXPECT_EQ(f.games[1].winner, 0);
}

TEST(GameRecorder, ChatIsKeptOnlyWhenAskedAndCannotForgeALine) {
  const std::string chat = "CHAT alice: gg\n99999 r YOUWON";
  for (bool kept : {false, true}) {
    Follower f(kept);
    f.Take("CONNECTIONACCEPTED");
    f.Refresh("alice", "bob", 4500, "YOUWON");
    f.NewGame();
    f.Take(chat);
    f.Take("YOULOST", 20);
    f.Take("PING 1", 100);
    ASSERT_EQ(f.games.size(), 1u);
    const game_record& game = f.games[0];
    EXPECT_EQ(game.winner, 1);
    parsed_recording read = Read(game);
    std::vector<std::string> entries = Entries(read);
    EXPECT_EQ(Holds(entries, "10 r " + chat), kept);
    EXPECT_EQ(game.log.find("CHAT") != std::string::npos, kept);
    // One line per entry: five header lines, the entries, the end line.
    size_t lineEnds = std::count(game.log.begin(), game.log.end(), '\n');
    EXPECT_EQ(lineEnds, 5 + entries.size() + 1);
    if (!kept) continue;
    // The same log had the chat's line end been written as it came.
    std::string forged = game.log;
    forged.replace(forged.rfind("\\x0a"), 4, "\n");
    parsed_recording refused;
    std::string error;
    EXPECT_FALSE(meta::ParseRecording(forged, refused, error));
    EXPECT_EQ(error, "line 12: the time goes back");
  }
}

#if defined(TESSARIND_PATH) && defined(TESSARIN_BOT_PATH)

// ---------------------------------------------------------------------------
// A real game: the game server, two bots, and a follower of the test's own

// Short games with quick drops, as the tools' end-to-end games use.
const char kFastSettings[] =
    "followers=1\ngametime=1\ndroptime=1\nshoottime=4\nnewblocktime=20\ntimeout=3000\n"
    "noshoottime=500\npingtimerate=50\ntimeupdaterate=50\n";

// The game server's own event line for a result.
struct server_result {
  std::string winner, loser;
  int winnerScore, loserScore, winnerLines, loserLines;
  std::string how;
};

std::vector<server_result> ServerResults(const std::string& events) {
  static const std::regex line(
      "result: (\\S+) won (\\d+) : (\\d+) against (\\S+) \\(lines (\\d+) : (\\d+)\\), (a cell settled|a piece of|time "
      "up)");
  std::vector<server_result> results;
  for (std::sregex_iterator it(events.begin(), events.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::string cause = m[7];
    std::string how = cause == "time up" ? "time-up" : cause == "a cell settled" ? "home-rows" : "piece-through";
    results.push_back({m[1], m[4], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[5]), std::stoi(m[6]), how});
  }
  return results;
}

// Each game's length as a bot measured it, in ms ("alice: game 1 won, ..., 12.345 s").
std::vector<long long> BotGameLengths(const std::string& output) {
  static const std::regex line(": game \\d+ (won|lost), .*, (\\d+)\\.(\\d{3}) s");
  std::vector<long long> lengths;
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
    lengths.push_back(std::stoll((*it)[2]) * 1000 + std::stoll((*it)[3]));
  return lengths;
}

TEST(GameRecorder, RealGameOfTwoBotsIsRecordedAsTheServerSawIt) {
  setenv("TESSARIN_LOG", "events", 1);  // the server's result lines
  liveserver server;
  bool serving = server.Start(TESSARIND_PATH, kFastSettings);
  unsetenv("TESSARIN_LOG");
  ASSERT_TRUE(serving);
  const std::string port = std::to_string(server.port);
  const std::string folder = MakeTempFolder();
  // Two games: the first joined at its start, the second from its NEWGAME.
  childprocess alice, bob;
  for (auto [bot, nick] : {std::make_pair(&alice, "alice"), std::make_pair(&bob, "bob")})
    ASSERT_TRUE(
        bot->Start({TESSARIN_BOT_PATH, "--port", port, "--nick", nick, "--rematch", "--games", "2", "--wait-watcher"},
                   folder + "/" + nick + ".txt"));

  udpsocket follower;
  ASSERT_TRUE(follower.Open());
  tessarin::GameView view;
  std::vector<game_record> games;
  meta::game_recorder recorder([&games](game_record&& game) { games.push_back(std::move(game)); });
  recorder.SetServer("127.0.0.1:" + port, "two bots");
  recorder.SetGameMinutes(1);
  bool botsDone = false;
  long long askedAt = 0, quietFrom = 0;
  const long long deadline = NowMs() + 50000;
  // Followed until both bots have ended and a moment after, for anything
  // their leaving might start.
  while (NowMs() < deadline && (!botsDone || NowMs() - quietFrom < 500)) {
    tessarin::Presence presence = view.GetPresence();
    bool asking = presence == tessarin::Presence::Connecting || presence == tessarin::Presence::Denied;
    if (asking && NowMs() - askedAt >= 300) {
      // Refused until both players are in.
      follower.Send(server.port, "FOLLOW rec");
      askedAt = NowMs();
    }
    if (!botsDone && games.size() == 2 && !alice.Running() && !bob.Running()) {
      botsDone = true;
      quietFrom = NowMs();
    }
    std::string bytes;
    if (!follower.ReceiveRaw(&bytes, 50)) continue;
    tessarin::ServerMessage message;
    if (tessarin::ParseServerMessage(bytes.data(), bytes.size(), message) != tessarin::ParseStatus::Ok) {
      recorder.HeardUnreadable(bytes.data(), bytes.size(), NowMs());
      continue;
    }
    if (message.kind == tessarin::MessageKind::Ping)
      follower.Send(server.port, "PONG " + std::to_string(message.numbers[0]));
    long long now = NowMs();
    view.Apply(message, now);
    recorder.Heard(bytes.data(), bytes.size(), message, view, now);
  }
  recorder.Stop(NowMs());
  std::string aliceOut = ReadWholeFile(folder + "/alice.txt");
  ASSERT_TRUE(botsDone) << aliceOut;
  EXPECT_EQ(alice.Status(), 0);
  EXPECT_EQ(bob.Status(), 0);
  std::vector<server_result> results = ServerResults(ReadWholeFile(server.OutputPath()));
  std::vector<long long> lengths = BotGameLengths(aliceOut);
  RemoveFolder(folder);

  // The two games and nothing else: the NEWGAME the server starts when the
  // last bot has gone is nobody's.
  ASSERT_EQ(games.size(), 2u);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(lengths.size(), 2u) << aliceOut;
  for (size_t i = 0; i < games.size(); ++i) {
    const game_record& game = games[i];
    std::printf("game %zu: %s v %s, winner %d, %s, %d:%d, %lld ms (alice: %lld ms), %zu bytes\n", i + 1,
                game.nicks[0].c_str(), game.nicks[1].c_str(), game.winner, game.how.c_str(), game.scores[0],
                game.scores[1], game.durationMs, lengths[i], game.log.size());
    ASSERT_TRUE(game.winner == 0 || game.winner == 1) << game.how;
    EXPECT_EQ(game.nicks[game.winner], results[i].winner);
    EXPECT_EQ(game.nicks[1 - game.winner], results[i].loser);
    EXPECT_EQ(game.scores[game.winner], results[i].winnerScore);
    EXPECT_EQ(game.scores[1 - game.winner], results[i].loserScore);
    EXPECT_EQ(game.lines[game.winner], results[i].winnerLines);
    EXPECT_EQ(game.lines[1 - game.winner], results[i].loserLines);
    EXPECT_EQ(game.how, results[i].how) << game.log.substr(game.log.size() > 3000 ? game.log.size() - 3000 : 0);
    EXPECT_EQ(game.holders.size(), 2u);
    // From the first datagram of the game to its result, as a bot timed it.
    EXPECT_GT(game.durationMs, 0);
    EXPECT_NEAR(game.durationMs, lengths[i], 1000);
    parsed_recording read = Read(game);
    EXPECT_EQ(read.server, "127.0.0.1:" + port);
    EXPECT_EQ(read.outcome, meta::WonOutcome(game.winner, game.how));
  }
  // The bots wait for a spectator: the follower arrived as the first game began.
  EXPECT_TRUE(games[0].joined);
  EXPECT_EQ(games[0].joinedAt.compare(0, 2, "0:"), 0) << games[0].joinedAt;
  EXPECT_FALSE(games[1].joined);
  std::vector<std::string> second = Entries(Read(games[1]));
  ASSERT_GE(second.size(), 4u);
  EXPECT_EQ(second[0], "0 m YOUARETWO");
  EXPECT_EQ(second[3], "0 r NEWGAME");
  EXPECT_TRUE(Holds(second, "0 m YOURNICK " + games[1].nicks[0]));
  EXPECT_TRUE(Holds(second, "0 m ENEMYNICK " + games[1].nicks[1]));
}

#endif

}  // namespace
