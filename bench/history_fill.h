// The history benchmark's database: real recordings of bot games (the
// seeds, recorded by a real metaserver) copied many times into a fresh
// history file through the store's own interface (game_store::Add), each
// copy with other nicknames, another time and sometimes another end, so
// that the file has the store's own schema, indexes and summaries per
// nickname, as a busy community's would after months.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "game_store.h"
#include "recording.h"

namespace bench {

struct seed_game {
  meta::game_summary summary;
  meta::parsed_recording recording;
};

// The games of a history file that have a winner, read through the store;
// false with `error` when the file cannot be opened.
bool ReadSeedGames(const std::string& path, std::vector<seed_game>* games, std::string* error);

struct fill_settings {
  long long games = 100000;
  int nicknames = 3000;     // distinct, drawn by a Zipf law (rank r: weight 1/r^zipf)
  double zipf = 1.0;
  int days = 89;            // the games start over this many days up to a few minutes ago
  double botShare = 0.08;   // games with one of the metaserver's own bots in a seat
  double unfinishedShare = 0.04, abandonedShare = 0.01;  // cut short at a random moment
  unsigned seed = 28;
};

struct fill_result {
  long long stored = 0, refused = 0;
  double seconds = 0;
  std::string firstError;
};

// Copies `seeds` into a new history file at `path` (which must not exist)
// through game_store::Add, oldest game first so that the numbers follow
// the times, at most a few writes queued at once.
bool FillHistory(const std::vector<seed_game>& seeds, const std::string& path, const fill_settings& settings,
                 fill_result* result);

// What a history file holds, read with a connection of its own (read-only).
struct history_figures {
  long long games = 0, fileBytes = 0, walBytes = 0, pageSize = 0, freePages = 0;
  long long logBytes = 0, storedBytes = 0;  // the recordings, unpacked and as stored
  long long nicknames = 0;
  std::string busiest, typical;             // the most games, and the median number of games
  long long busiestGames = 0, busiestOpponents = 0, typicalGames = 0;
  std::vector<std::pair<std::string, long long>> tables;  // bytes by table and index (SQLite's dbstat, when built in)
};
bool MeasureHistory(const std::string& path, history_figures* figures, std::string* error);

}  // namespace bench
