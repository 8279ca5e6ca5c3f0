// What the history's tests share: games that look like the ones a follower
// records, the store's callbacks waited for (every wait bounded), a folder
// of their own, the file read behind the store's back, and the summary of a
// nickname as it follows from the games themselves.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "game_store.h"

namespace store_kit {

// A recording as a follower writes one: the header, a full refresh, then
// what a game sends about every 100 ms (PINGs, block moves, sounds, slots,
// now and then a whole board), `seconds` long.
std::string RecordingLike(std::mt19937& random, int seconds);

// A game between two nicknames; `winner` -1 for one left unfinished.
meta::game_record Game(const std::string& nick0, const std::string& nick1, int winner, long long endedUnixMs,
                       std::string log = "");

// Each waits at most 20 s for the store's answer, and fails the test past it.
std::pair<long long, std::string> Add(meta::game_store& store, meta::game_record record);
meta::game_page Latest(meta::game_store& store, long long beforeId, int count, const std::string& player);
// Every game of the list (of `player`, "" for all), newest first, page by page.
std::vector<meta::game_summary> AllGames(meta::game_store& store, const std::string& player, int perPage = 7);
struct found_game {
  bool found = false;
  meta::game_summary summary{};
  std::string log;
};
found_game GameOf(meta::game_store& store, long long id);
std::pair<bool, meta::player_summary> PlayerOf(meta::game_store& store, const std::string& nick);
bool ForgetGame(meta::game_store& store, long long id);
long long ForgetNick(meta::game_store& store, const std::string& nick);

// The summary of `nick` counted from `games` (the kept ones, in the order
// stored): what the store's summary tables must agree with.
meta::player_summary SummaryFromGames(const std::vector<meta::game_summary>& oldestFirst, const std::string& nick);
// Field by field, opponents and levels as sets; `where` names the case.
void ExpectSameSummary(const meta::player_summary& expected, const meta::player_summary& got, const std::string& where);

// The store's event lines, as they come.
class event_lines {
 public:
  std::function<void(const std::string&)> Sink();
  // True once a line holding `part` came, within `ms`.
  bool WaitFor(const std::string& part, int ms = 20000);
  int Count(const std::string& part);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A folder made for the test, removed with all it holds.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The database opened by the test itself, read-only, beside the store.
class raw_file {
 public:
  explicit raw_file(const std::string& path);
  ~raw_file();
  long long Number(const std::string& sql);
  std::string Word(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// The file's size: its pages, used and free.
long long FileBytes(const std::string& path);

// The descriptors this process holds.
int OpenDescriptors();

}  // namespace store_kit
