/*
 * Helpers that let tests use the callback-driven game store as if its calls returned their results
 * directly. Each store wrapper makes an answer, hands its promise to the callback and blocks until
 * the value arrives or the wait runs out. Synthetic recordings and records serve as input. To
 * check the output, SummaryFromGames recounts a nickname's figures from the games and
 * ExpectSameSummary compares them with the store's. The remaining types collect event lines across
 * threads, own a scratch folder and query the SQLite file directly.
 */
#include "store_kit.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>

namespace store_kit {

namespace {

const auto kLongestWait = std::chrono::seconds(20);

// The answer of one callback, waited for within kLongestWait. Shared with
// the callback, which may come after a wait that gave up.
template <typename T>
struct answer {
  std::shared_ptr<std::promise<T>> promise = std::make_shared<std::promise<T>>();
  // Members initialise in declaration order, so promise must stay declared above future.
  std::future<T> future = promise->get_future();
  // Call once per answer, since get() uses up the future. The answer keeps its own reference to
  // the promise, so a callback dropped uncalled shows up as a timeout, not as a broken-promise
  // exception. After a timeout the caller carries on with an empty T, the failure being already
  // recorded.
  T Wait(const char* what) {
    if (future.wait_for(kLongestWait) == std::future_status::ready) return future.get();
    ADD_FAILURE() << what << ": no answer from the store within 20 s";
    return T{};
  }
};

// `below` is exclusive and must be 1 to 10 to give decimal digits: 7 yields '0' to '6'.
std::string Digits(std::mt19937& random, int count, int below) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % below);
  return text;
}

// A board of 25 rows of 16 cells, bottom rows filled as a game fills them.
std::string Board(std::mt19937& random, int filledRows) {
  std::string cells;
  // With filledRows 3, rows 22 to 24 get blocks '1' to '7' in about four cells of five, and the
  // rest stay '0'. Rows above draw nothing from the generator, so a board with 0 filled rows
  // leaves its state unchanged.
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 16; ++column)
      cells += row >= 25 - filledRows && random() % 5 != 0 ? static_cast<char>('1' + random() % 7) : '0';
  return cells;
}

}  // namespace

std::string RecordingLike(std::mt19937& random, int seconds) {
  std::string log =
      "tessarin-recording 1\nserver 127.0.0.1:5555\ndescription Tessarin duel server\n"
      "started 2027-01-01T05:00:00.123Z\nfrom start\n";
  const char* refresh[] = {"CONNECTIONACCEPTED", "YOUARETWO",  "ENEMYNICK bot4-1", "YOURNICK bot2-0",
                           "YOUCANSHOOT",        "ENEMYCANSHOOT", "YOUNONEWGAME",   "ENEMYNONEWGAME",
                           "TIMELEFT 11939 1",   "PINGTIME 0 0", "YOURLINES 0",      "ENEMYLINES 0",
                           "YOURSCORE 0",        "ENEMYSCORE 0"};
  for (const char* line : refresh) log += std::string("0 r ") + line + "\n";
  log += "0 r BLOCKMAP " + Board(random, 0) + "\n";
  int ping = 0, filled = 0;
  long long ms = 0;
  for (; ms < seconds * 1000LL; ms += 100) {
    // The jitter of 0 to 2 ms stays below the 100 ms step, so stamps never run backwards: the pass
    // at 300 writes 300, 301 or 302. All lines of a pass share one stamp.
    std::string at = std::to_string(ms + random() % 3) + " r ";
    log += at + "PING " + std::to_string(ping++) + "\n";
    for (int side = 0; side < 2; ++side) {
      if (random() % 3 == 0) continue;
      log += at + (side == 0 ? "YOURBLOCK " : "ENEMYBLOCK ") + std::to_string(random() % 7) + " " +
             std::to_string(random() % 24) + " " + std::to_string(random() % 16) + " " + std::to_string(random() % 4) +
             " 1\n";
      log += at + "PLAYSOUND " + std::to_string(random() % 3) + "\n";
    }
    if (random() % 10 == 0) {
      log += at + "YOURSLOTS " + Digits(random, 1, 7) + " " + Digits(random, 1, 7) + " 3 6 2 0 2\n";
      log += at + "ENEMYSLOTS " + Digits(random, 1, 7) + " 4 3 2 4 0 4\n";
    }
    if (random() % 40 == 0) {
      // The stack only grows, about once in 40 passes (4 s of game), and stops at 20 so that the
      // top five rows stay empty.
      filled = std::min(filled + 1, 20);
      log += at + "BLOCKMAP " + Board(random, filled) + "\n";
      log += at + "YOURLINES " + std::to_string(filled) + "\n";
    }
  }
  // The loop leaves ms at the full length, past every stamp written: 2 seconds end at 2000, after
  // a last pass stamped 1902 at most.
  log += "end " + std::to_string(ms) + " won 0 home-rows\n";
  return log;
}

meta::game_record Game(const std::string& nick0, const std::string& nick1, int winner, long long endedUnixMs,
                       std::string log) {
  meta::game_record r;
  r.address = "127.0.0.1:5555";
  r.description = "Friday league";
  r.durationMs = 61234;
  // The start follows from the fixed duration: a game ended at 100000 started at 38766. Scores and
  // lines are fixed too, whoever wins, so they say nothing about `winner`.
  r.startedUnixMs = endedUnixMs - r.durationMs;
  r.endedUnixMs = endedUnixMs;
  r.nicks[0] = nick0;
  r.nicks[1] = nick1;
  r.holders = {{0, nick0, 0}, {1, nick1, 0}};
  r.winner = winner;
  r.how = winner < 0 ? "unfinished" : "home-rows";
  r.scores[0] = 3;
  r.scores[1] = 1;
  r.lines[0] = 12;
  r.lines[1] = 7;
  // An empty log becomes the shortest recording, a header and an end line, so "" cannot be used to
  // store a game without a log.
  r.log = log.empty() ? "tessarin-recording 1\nend 0 unfinished\n" : std::move(log);
  return r;
}

std::pair<long long, std::string> Add(meta::game_store& store, meta::game_record record) {
  answer<std::pair<long long, std::string>> a;
  // The callback captures a copy of the pointer, not `a`, which is gone once this function
  // returns. The callback must answer only once, as a second set_value throws. The other wrappers
  // work the same way.
  auto promise = a.promise;
  store.Add(std::move(record), [promise](long long id, const std::string& error) { promise->set_value({id, error}); });
  return a.Wait("Add");
}

meta::game_page Latest(meta::game_store& store, long long beforeId, int count, const std::string& player) {
  answer<meta::game_page> a;
  auto promise = a.promise;
  store.Latest(beforeId, count, player, [promise](meta::game_page page) { promise->set_value(std::move(page)); });
  return a.Wait("Latest");
}

std::vector<meta::game_summary> AllGames(meta::game_store& store, const std::string& player, int perPage) {
  std::vector<meta::game_summary> all;
  long long before = 0;
  // Bounded: a store that always says "more" ends the test, not the machine.
  for (int pages = 0; pages < 100000; ++pages) {
    meta::game_page page = Latest(store, before, perPage, player);
    EXPECT_LE(static_cast<int>(page.games.size()), perPage);
    for (const meta::game_summary& g : page.games) all.push_back(g);
    if (!page.more || page.games.empty()) break;
    // The last id of a page is the cursor for the next, which relies on pages running newest first
    // and on `before` being exclusive. 16 games at 7 per page come as 7, 7 and 2.
    before = page.games.back().id;
  }
  return all;
}

found_game GameOf(meta::game_store& store, long long id) {
  answer<found_game> a;
  auto promise = a.promise;
  // A promise carries one value, so the three arguments are packed into a found_game.
  store.Game(id, [promise](bool found, meta::game_summary summary, std::string log) {
    found_game g;
    g.found = found;
    g.summary = std::move(summary);
    g.log = std::move(log);
    promise->set_value(std::move(g));
  });
  return a.Wait("Game");
}

std::pair<bool, meta::player_summary> PlayerOf(meta::game_store& store, const std::string& nick) {
  answer<std::pair<bool, meta::player_summary>> a;
  auto promise = a.promise;
  store.Player(nick, [promise](bool found, meta::player_summary p) { promise->set_value({found, std::move(p)}); });
  return a.Wait("Player");
}

bool ForgetGame(meta::game_store& store, long long id) {
  answer<bool> a;
  auto promise = a.promise;
  store.ForgetGame(id, [promise](bool found) { promise->set_value(found); });
  return a.Wait("ForgetGame");
}

long long ForgetNick(meta::game_store& store, const std::string& nick) {
  answer<long long> a;
  auto promise = a.promise;
  store.ForgetNick(nick, [promise](long long removed) { promise->set_value(removed); });
  return a.Wait("ForgetNick");
}

meta::player_summary SummaryFromGames(const std::vector<meta::game_summary>& oldestFirst, const std::string& nick) {
  meta::player_summary p;
  p.nick = nick;
  // Maps keep opponents sorted by nick and levels ascending, the order ExpectSameSummary counts
  // on.
  std::map<std::string, meta::player_summary::opponent> opponents;
  std::map<int, meta::player_summary::level> levels;
  for (const meta::game_summary& g : oldestFirst) {
    int seat = g.nicks[0] == nick ? 0 : g.nicks[1] == nick ? 1 : -1;
    if (seat < 0) continue;
    // Must run before the count goes up: the first matching game sets the start, while each later
    // one overwrites the end. Hence the input has to be oldest first.
    if (p.games == 0) p.firstUnixMs = g.startedUnixMs;
    p.lastUnixMs = g.endedUnixMs;
    ++p.games;
    if (g.winner < 0) ++p.unfinished;
    // Wins and losses go by nickname, not seat, so a game of a nick against itself counts as one
    // game, one win and one loss. Such a game adds no opponent.
    if (g.winner >= 0 && g.nicks[g.winner] == nick) ++p.wins;
    if (g.winner >= 0 && g.nicks[1 - g.winner] == nick) ++p.losses;
    const std::string& other = g.nicks[1 - seat];
    if (!other.empty() && other != nick) {
      auto& o = opponents[other];
      o.nick = other;
      ++o.games;
      // Each comparison adds 0 or 1. A winner of -1 matches neither seat, so an unfinished game
      // raises only the games count.
      o.wins += g.winner == seat;
      o.losses += g.winner == 1 - seat;
    }
    int level = g.botLevel[1 - seat];
    if (level > 0) {
      auto& l = levels[level];
      l.level = level;
      ++l.games;
      l.wins += g.winner == seat;
      l.losses += g.winner == 1 - seat;
    }
  }
  for (auto& o : opponents) p.opponents.push_back(o.second);
  for (auto& l : levels) p.botLevels.push_back(l.second);
  return p;
}

void ExpectSameSummary(const meta::player_summary& expected, const meta::player_summary& got, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.nick, expected.nick);
  EXPECT_EQ(got.games, expected.games);
  EXPECT_EQ(got.wins, expected.wins);
  EXPECT_EQ(got.losses, expected.losses);
  EXPECT_EQ(got.unfinished, expected.unfinished);
  EXPECT_EQ(got.firstUnixMs, expected.firstUnixMs);
  EXPECT_EQ(got.lastUnixMs, expected.lastUnixMs);
  // The order by games is checked here because the sorting below, done on a copy, loses it.
  for (size_t i = 1; i < got.opponents.size(); ++i)
    EXPECT_GE(got.opponents[i - 1].games, got.opponents[i].games) << "most games first";
  auto opponents = got.opponents;
  std::sort(opponents.begin(), opponents.end(), [](auto& a, auto& b) { return a.nick < b.nick; });
  // ASSERT leaves the function on a mismatch, which keeps the indexing below within both lists.
  ASSERT_EQ(opponents.size(), expected.opponents.size());
  for (size_t i = 0; i < opponents.size(); ++i) {
    EXPECT_EQ(opponents[i].nick, expected.opponents[i].nick);
    EXPECT_EQ(opponents[i].games, expected.opponents[i].games) << opponents[i].nick;
    EXPECT_EQ(opponents[i].wins, expected.opponents[i].wins) << opponents[i].nick;
    EXPECT_EQ(opponents[i].losses, expected.opponents[i].losses) << opponents[i].nick;
  }
  // Levels are compared by position without sorting, so the store has to return them ascending.
  ASSERT_EQ(got.botLevels.size(), expected.botLevels.size());
  for (size_t i = 0; i < got.botLevels.size(); ++i) {
    EXPECT_EQ(got.botLevels[i].level, expected.botLevels[i].level);
    EXPECT_EQ(got.botLevels[i].games, expected.botLevels[i].games);
    EXPECT_EQ(got.botLevels[i].wins, expected.botLevels[i].wins);
    EXPECT_EQ(got.botLevels[i].losses, expected.botLevels[i].losses);
  }
}

// The returned function holds a bare `this`, so this object must outlive whoever keeps the sink.
// The lock allows calls from other threads.
std::function<void(const std::string&)> event_lines::Sink() {
  return [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  };
}

// Lines are never removed and the condition is tested before sleeping, so a line that came before
// the call also satisfies it. To await a repeat, use Count.
bool event_lines::WaitFor(const std::string& part, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const std::string& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  });
}

// Counts lines, not occurrences: a line holding `part` twice counts once.
int event_lines::Count(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

temp_folder::temp_folder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char path[] = "/tmp/game_store_testXXXXXX";
  if (mkdtemp(path) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = path;
}

temp_folder::~temp_folder() {
  // With an error_code, remove_all reports a failed removal here instead of throwing out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

raw_file::raw_file(const std::string& path) {
  // Without the create flag a missing file is an error, not a new empty database. SQLite normally
  // provides a handle even when opening fails, which is why the message can be read from it and
  // the destructor still closes it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    ADD_FAILURE() << path << ": " << sqlite3_errmsg(db_);
}

raw_file::~raw_file() { sqlite3_close(db_); }

// Reads the first column of the first row. A query without rows fails the test and gives -1, while
// an SQL NULL reads as 0.
long long raw_file::Number(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  long long value = -1;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    value = sqlite3_column_int64(s, 0);
  else
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  // Finalizing comes after the error message is read, and does nothing on the null statement a
  // failed prepare leaves. A statement left open would keep sqlite3_close from closing the
  // database.
  sqlite3_finalize(s);
  return value;
}

std::string raw_file::Word(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    // The text belongs to the statement, so it is copied before finalizing. SQL NULL gives an
    // empty string without failing the test.
    const unsigned char* text = sqlite3_column_text(s, 0);
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  }
  sqlite3_finalize(s);
  return value;
}

long long FileBytes(const std::string& path) {
  raw_file file(path);
  // 10 pages of 4096 bytes give 40960.
  return file.Number("PRAGMA page_count") * file.Number("PRAGMA page_size");
}

int OpenDescriptors() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  // Skips "." and ".."; the other entries are one per descriptor. With 0, 1 and 2 open, opendir
  // adds a fourth and the result is 3.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count - 1;  // the one opendir holds
}

}  // namespace store_kit
