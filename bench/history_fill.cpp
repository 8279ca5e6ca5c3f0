/*
 * Builds a large history database out of a few recorded games and measures the result.
 * ReadSeedGames pulls the decided games out of a small file, a copier turns them into new records
 * with its own random generator, and FillHistory feeds these to the store with a bounded number of
 * writes pending. MeasureHistory then reads the file over a separate connection. The store answers
 * through callbacks: reading waits for each answer in turn, while filling shares a counter and the
 * result with them under one mutex.
 */
#include "history_fill.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>

#include "sqlite_connection.h"

namespace bench {

namespace {

// Writes queued at once: under the store's own bound (kStoreQueuedWrites),
// so that none is refused for a full queue.
const int kInFlight = 32;
const int kSeedPage = 500;

long long NowUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A file that cannot be looked up counts as 0 bytes, so a database without a -wal file needs no
// special case.
long long FileBytes(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : 0;
}

// ---- Nicknames ----

// A few thousand nicknames as players choose them: words and numbers, and
// now and then a character a URL must encode or a page must show as text.
std::vector<std::string> MakeNicknames(int count) {
  static const char* const kFirst[] = {"quick", "lazy", "red",  "blue", "silent", "happy", "grim", "lucky",
                                       "brave", "odd",  "tiny", "wild", "cold",   "swift", "dark", "pale"};
  static const char* const kSecond[] = {"otter", "fox",  "owl",  "bear", "wolf", "crow", "hare", "lynx",
                                        "moth",  "newt", "pike", "wren", "yak",  "eel",  "toad", "mole"};
  static const char* const kOdd[] = {" ", "/", "?", "#", "%", "&", "\xc3\xa9", "+", "<b>"};
  std::vector<std::string> nicks;
  std::set<std::string> taken;
  // The busiest has a space: its pages' URLs are percent-encoded.
  nicks.push_back("night owl");
  taken.insert(nicks.back());
  for (int i = 0; static_cast<int>(nicks.size()) < count; ++i) {
    // The first word changes with every i, the second every 16, and from 256 on a number keeps the
    // pairs apart: 17 gives "lazyfox", 273 gives "lazyfox1".
    std::string nick = std::string(kFirst[i % 16]) + kSecond[(i / 16) % 16];
    if (i >= 256) nick += std::to_string(i / 256);
    // One i in eleven gets an odd piece in its middle: 5 turns "happyotter" into "happy otter".
    if (i % 11 == 5) nick.insert(nick.size() / 2, kOdd[(i / 11) % 9]);
    // A name already taken is dropped and the loop goes on with the next i, so the list still
    // reaches `count` distinct names.
    if (taken.insert(nick).second) nicks.push_back(nick);
  }
  return nicks;
}

// Rank 0 the most often, rank r with weight 1/(r+1)^s.
class zipf_draw {
 public:
  // Keeps running sums of the weights; n must be at least 1, as a draw reads the last sum.
  zipf_draw(int n, double s) {
    double sum = 0;
    for (int r = 0; r < n; ++r) {
      sum += 1.0 / std::pow(r + 1.0, s);
      cumulative_.push_back(sum);
    }
  }
  int operator()(std::mt19937_64& random) {
    double at = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    // The first sum not below the drawn point gives the rank. With n = 3 and s = 1 the sums are 1,
    // 1.5 and 1.83, so a point of 1.2 falls to rank 1, and rank 0 gets about 55% of the draws.
    return static_cast<int>(std::lower_bound(cumulative_.begin(), cumulative_.end(), at) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// ---- One copy ----

// The recording again, as the metaserver would have written it for these
// players at this time: the nicknames in the picture's YOURNICK (seat 0)
// and ENEMYNICK (seat 1) lines, the start, and, for a game cut short, the
// lines up to `endMs` and the end line `outcome`.
std::string Rewrite(const meta::parsed_recording& in, const std::string nicks[2], long long startedUnixMs,
                    long long endMs, const std::string& outcome) {
  meta::recording_writer out(in.server, in.description, startedUnixMs, in.joined, in.joinedAt);
  static const std::string kOwn = "YOURNICK ", kOther = "ENEMYNICK ";
  for (const meta::recorded_line& line : in.lines) {
    // Relies on the lines being in time order: the first one past `endMs` ends the copy.
    if (line.ms > endMs) break;
    std::string text = line.text;
    if (text.compare(0, kOwn.size(), kOwn) == 0) text = kOwn + nicks[0];
    if (text.compare(0, kOther.size(), kOther) == 0) text = kOther + nicks[1];
    // Made and received lines stay distinct in the copy, as they were in the recording.
    if (line.made)
      out.Made(line.ms, text.data(), text.size());
    else
      out.Received(line.ms, text.data(), text.size());
  }
  out.End(endMs, outcome);
  return out.TakeText();
}

// Holds `seeds` and `settings` by reference, so both must outlive it. Each Copy advances the one
// generator: the same seed, settings and seed games repeat the same choices, and only the start
// times move with the clock. Adding or reordering a draw changes every later game.
struct copier {
  const std::vector<seed_game>& seeds;
  const fill_settings& settings;
  std::vector<std::string> nicks;
  zipf_draw draw;
  std::mt19937_64 random;
  long long firstStartMs, spanMs;

  copier(const std::vector<seed_game>& s, const fill_settings& f)
      : seeds(s), settings(f), nicks(MakeNicknames(f.nicknames)), draw(f.nicknames, f.zipf), random(f.seed) {
    // The newest start lies at least ten minutes back. The default 89 days stay within the 90-day
    // retention that FillHistory leaves in force.
    long long last = NowUnixMs() - 10 * 60 * 1000;
    spanMs = static_cast<long long>(f.days) * 86400000LL;
    firstStartMs = last - spanMs;
  }

  double Chance() { return std::uniform_real_distribution<double>(0, 1)(random); }

  meta::game_record Copy(long long index) {
    const seed_game& seed = seeds[random() % seeds.size()];
    const meta::game_summary& s = seed.summary;
    meta::game_record r;
    r.address = s.address;
    r.description = s.description;
    // Two ranks from the same skewed draw, the second repeated until it differs. This needs at
    // least two nicknames, or the loop would never end.
    int a = draw(random), b = draw(random);
    while (b == a) b = draw(random);
    r.nicks[0] = nicks[a];
    r.nicks[1] = nicks[b];
    // The bot takes over one seat's nickname here, before the holders and the log are made, so
    // that record and recording name the same player.
    if (Chance() < settings.botShare) {
      int seat = static_cast<int>(random() % 2), level = 1 + static_cast<int>(random() % 5);
      r.nicks[seat] = "cpu" + std::to_string(level);
      r.botLevel[seat] = level;
    }
    // Each game starts at a random point of its own slot, which keeps the starts in the order of
    // `index`. With the defaults a slot is 7,689,600,000 / 100,000 = 76,896 ms. The max() avoids a
    // modulo by zero when there are more games than milliseconds.
    long long slot = spanMs / settings.games;
    r.startedUnixMs = firstStartMs + index * slot + static_cast<long long>(random() % std::max(1LL, slot));
    r.joined = s.joined;
    r.joinedAt = s.joinedAt;
    r.winner = s.winner;
    r.how = s.how;
    for (int seat = 0; seat < 2; ++seat) {
      r.scores[seat] = s.scores[seat];
      r.lines[seat] = s.lines[seat];
      r.holders.push_back(meta::seat_holder{seat, r.nicks[seat], 0});
    }
    r.durationMs = seed.recording.endMs;
    std::string outcome = seed.recording.outcome;
    double end = Chance();
    // One draw decides between the ends: with the defaults, below 0.04 is unfinished, from there
    // to 0.05 abandoned, and the rest keep the seed's own end.
    if (end < settings.unfinishedShare + settings.abandonedShare) {
      bool abandoned = end >= settings.unfinishedShare;
      // Cuts the game to 20 to 89% of its length: a 60,000 ms game with a remainder of 30 ends at
      // 30,000 ms.
      r.durationMs = r.durationMs * (20 + static_cast<long long>(random() % 70)) / 100;
      r.winner = -1;
      r.how = abandoned ? "abandoned" : "unfinished";
      outcome = abandoned ? meta::kOutcomeAbandoned : meta::kOutcomeUnfinished;
    }
    r.endedUnixMs = r.startedUnixMs + r.durationMs;
    // Comes last, since it needs the final nicknames, start, duration and outcome.
    r.log = Rewrite(seed.recording, r.nicks, r.startedUnixMs, r.durationMs, outcome);
    return r;
  }
};

}  // namespace

// Appends to `games` and finally reverses the whole vector, so it should come in empty for the
// order to hold.
bool ReadSeedGames(const std::string& path, std::vector<seed_game>* games, std::string* error) {
  meta::history_settings settings;
  settings.path = path;
  settings.keepDays = 0;  // the seeds are read as they are, none retired
  settings.keepGames = 0;
  std::unique_ptr<meta::game_store> store = meta::game_store::Open(settings, *error);
  if (!store) return false;
  long long before = 0;
  for (;;) {
    // The promise turns the store's callback into a plain wait. The callback holds it by
    // reference, so get() has to return before this round of the loop ends.
    std::promise<meta::game_page> page;
    std::future<meta::game_page> got = page.get_future();
    store->Latest(before, kSeedPage, "", [&page](meta::game_page p) { page.set_value(std::move(p)); });
    meta::game_page p = got.get();
    for (const meta::game_summary& summary : p.games) {
      std::promise<std::pair<bool, std::string>> one;
      std::future<std::pair<bool, std::string>> log = one.get_future();
      store->Game(summary.id, [&one](bool found, meta::game_summary, std::string text) {
        one.set_value({found, std::move(text)});
      });
      std::pair<bool, std::string> answer = log.get();
      seed_game seed;
      seed.summary = summary;
      std::string why;
      // Skips a game whose log is not found or does not parse, and one without a winner: Copy
      // takes the seed's result as that of a complete game.
      if (!answer.first || summary.winner < 0 || !meta::ParseRecording(answer.second, seed.recording, why)) continue;
      games->push_back(std::move(seed));
    }
    // The empty check also protects back() below, whose id is where the next page starts.
    if (!p.more || p.games.empty()) break;
    before = p.games.back().id;
  }
  store->Stop();
  std::reverse(games->begin(), games->end());  // oldest first, as recorded
  return true;
}

bool FillHistory(const std::vector<seed_game>& seeds, const std::string& path, const fill_settings& settings,
                 fill_result* result) {
  // Copy picks a seed modulo their number, so an empty list must not get that far.
  if (seeds.empty()) {
    result->firstError = "no seed game to copy";
    return false;
  }
  meta::history_settings store;
  store.path = path;  // the shipped retention: 90 days, 100,000 games
  std::string error;
  std::unique_ptr<meta::game_store> history = meta::game_store::Open(store, error);
  if (!history) {
    result->firstError = error;
    return false;
  }
  copier copies(seeds, settings);
  // Guards `inFlight` and the counters in `result`, which the store's callbacks change.
  std::mutex mutex;
  std::condition_variable done;
  int inFlight = 0;
  auto began = std::chrono::steady_clock::now();
  for (long long i = 0; i < settings.games; ++i) {
    // Made outside the lock, so that callbacks can finish while the next copy is rewritten.
    meta::game_record record = copies.Copy(i);
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return inFlight < kInFlight; });
      // Counted before Add, so a callback that runs at once finds its own write in the count. The
      // lock is released by then, because the callback takes the same mutex.
      ++inFlight;
    }
    history->Add(std::move(record), [&](long long id, const std::string& why) {
      std::lock_guard<std::mutex> lock(mutex);
      --inFlight;
      // An id above 0 means stored. For refusals only the first reason is kept, as later ones
      // often follow from it.
      if (id > 0) {
        ++result->stored;
      } else {
        ++result->refused;
        if (result->firstError.empty()) result->firstError = why;
      }
      // Notified with the mutex still held: the final wait cannot return, and `done` cannot go
      // away, before this call is over.
      done.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The callbacks refer to locals of this function, so it must not return while one is
    // outstanding.
    done.wait(lock, [&] { return inFlight == 0; });
  }
  // Stopped before the clock is read, so the time includes closing the store.
  history->Stop();
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return result->refused == 0;
}

bool MeasureHistory(const std::string& path, history_figures* f, std::string* error) {
  meta::sqlite_connection db;
  if (!db.Open(path, SQLITE_OPEN_READONLY, *error)) return false;
  // Cleared here because a single check after the queries stands for all of them.
  db.ClearError();
  f->fileBytes = FileBytes(path);
  f->walBytes = FileBytes(path + "-wal");
  f->games = db.Number("SELECT count(*) FROM games");
  f->pageSize = db.Number("PRAGMA page_size");
  f->freePages = db.Number("PRAGMA freelist_count");
  // total() gives 0 on an empty table, where sum() would give NULL.
  f->logBytes = db.Number("SELECT total(log_bytes) FROM games");
  f->storedBytes = db.Number("SELECT total(stored_bytes) FROM games");
  f->nicknames = db.Number("SELECT count(*) FROM players");
  {
    meta::sqlite_query q = db.Query("SELECT nick, games FROM players ORDER BY games DESC LIMIT 1");
    if (q.Row()) {
      f->busiest = q.Bytes(0);
      f->busiestGames = q.Int(1);
    }
  }
  {
    // Needs the nickname found by the query above.
    meta::sqlite_query q = db.Query("SELECT count(*) FROM player_opponents WHERE nick = ?");
    q.Bind(f->busiest);
    if (q.Row()) f->busiestOpponents = q.Int(0);
  }
  {
    meta::sqlite_query q = db.Query("SELECT nick, games FROM players ORDER BY games LIMIT 1 OFFSET ?");
    // Skips half of the nicknames in ascending order of games: of 3,000, the 1,500 with the
    // fewest.
    q.Bind(f->nicknames / 2);
    if (q.Row()) {
      f->typical = q.Bytes(0);
      f->typicalGames = q.Int(1);
    }
  }
  // Checked before the dbstat query, so that an SQLite without that table leaves `tables` empty
  // and the other figures still count.
  if (db.Error() != SQLITE_OK) {
    *error = db.ErrorText();
    return false;
  }
  // Bytes by table and index, where SQLite was built with its dbstat table
  // (Debian's is); nothing otherwise.
  meta::sqlite_query q = db.Query("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC");
  while (q.Row()) f->tables.push_back({q.Bytes(0), q.Int(1)});
  return true;
}

}  // namespace bench
