// The games the metaserver recorded, kept in one SQLite file: the summary of
// each game (the rows of /games), its recording, and a summary per nickname
// (/players/NICK) kept up to date in the same transaction as every game
// stored or deleted, so that a nickname's page never scans the games.
//
// Nothing here runs on the caller's thread but a few locked lines: one
// writer thread owns the only connection that writes, behind a bounded
// queue, and two reader threads have read-only connections of their own
// (WAL: readers never wait for the writer, nor it for them). Results come
// back through callbacks run on those threads; the caller posts them where
// it needs them (a callback must not call Stop, which joins its thread). A
// request or a datagram therefore never waits for the disk, and a disk that
// is full or turned read-only pauses storing (told in an event line) while
// reading goes on. The tables: game_tables.h.
//
// A kill -9 at any moment leaves a consistent file: every change is one
// transaction, and the WAL is in the system's cache once committed. It loses
// the games not yet committed: those still in progress, and those that
// ended in the last milliseconds and still wait in the queue. With
// synchronous=NORMAL, a power cut or a crash of the system (not of the
// process) may also lose the transactions committed since the last
// checkpoint; the file stays consistent then too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game_record.h"

namespace meta {

// keepDays and keepGames: 0 or less keeps games without that limit.
struct history_settings { std::string path; int keepDays = 90; long long keepGames = 100000; };
struct game_summary {       // a row of /games
  long long id; std::string address, description; long long startedUnixMs, endedUnixMs;
  std::string nicks[2]; int winner; std::string how; int scores[2]; int lines[2];
  long long durationMs; bool joined; std::string joinedAt; int botLevel[2];
};
struct game_page { std::vector<game_summary> games; bool more = false; };
// Counted by the nicknames that held the seats at the end of each game; a
// game without a winner (left unfinished, abandoned, cut) is "unfinished".
// first/last: the start of the nickname's earliest stored game and the end
// of its latest.
struct player_summary {     // /players/NICK
  std::string nick; long long games = 0, wins = 0, losses = 0, unfinished = 0;
  struct opponent { std::string nick; long long games, wins, losses; };
  std::vector<opponent> opponents;              // most games first, at most 50
  struct level { int level; long long games, wins, losses; };
  std::vector<level> botLevels;                 // against this metaserver's bots, by level
  long long firstUnixMs = 0, lastUnixMs = 0;
};
// recorded, deleted (by the operator), retired (by the retention): since the
// store opened. bytes: the database's size (its pages, used and free).
// writeLatency: the time the writer took to pack and store a game, the last
// and the longest.
struct store_metrics { long long recorded, deleted, retired, bytes, writeLatencyUsLast,
                       writeLatencyUsMax; bool paused; std::string pausedWhy; };

// The games waiting for the writer, at most; Add answers an error at once
// beyond it (the writer stores a game in about a millisecond, so only a
// disk that stalls fills it).
const int kStoreQueuedWrites = 64;
// The recordings' bytes waiting for the writer, at most.
const long long kStoreQueuedBytes = 64LL << 20;
// Reads waiting for a reader, at most; beyond it a read is answered at once
// as found nothing.
const int kStoreQueuedReads = 1024;

class game_store {
 public:
  // Opens or creates the file (WAL, auto_vacuum=INCREMENTAL at creation, indexes).
  // A file that can be read but not written opens paused; one that cannot be
  // opened or created at all is an error.
  static std::unique_ptr<game_store> Open(const history_settings& s, std::string& error);
  ~game_store();
  game_store(const game_store&) = delete;
  game_store& operator=(const game_store&) = delete;

  // Queued for the writer; `stored(id or -1, why)` on the writer thread.
  // Refused at once (queue full, paused, stopped): `stored` runs before Add
  // returns, on the caller's thread.
  void Add(game_record record, std::function<void(long long id, const std::string& error)> stored);
  // One server's games ("a.b.c.d:port" as listed), newest first.
  void LatestOn(const std::string& server, long long beforeId, int count, std::function<void(game_page)> done);
  void Latest(long long beforeId /*0: newest*/, int count, const std::string& player /*"" all*/,
              std::function<void(game_page)> done);
  void Game(long long id, std::function<void(bool found, game_summary, std::string log)> done);
  void Player(const std::string& nick, std::function<void(bool found, player_summary)> done);
  // Queued for the writer like Add; answered false (-1) at once when refused.
  void ForgetGame(long long id, std::function<void(bool found)> done);
  void ForgetNick(const std::string& nick, std::function<void(long long removed)> done);
  store_metrics Metrics() const;     // thread-safe snapshot
  int Descriptors() const;           // descriptors the store keeps open (for the start-up count)
  void Stop();                       // finishes queued writes, joins threads
  // events (recorded / deleted / retired / paused / resumed) for the metaserver's event lines
  void SetEvents(std::function<void(const std::string& line)> events);
  // How long a paused store waits before it tries to write again (a minute;
  // tests shorten it).
  void SetRetryAfterMs(long long ms);

  struct state;  // the threads, queues and connections (game_store.cpp)

 private:
  explicit game_store(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

}  // namespace meta
