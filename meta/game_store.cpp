#include "game_store.h"

#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace meta {

namespace {

using steady = std::chrono::steady_clock;

const int kReaderThreads = 2;
// The schema this code writes; a file of a later one is left alone.
const int kSchemaVersion = 1;
// Retention runs after this many games stored, and at least once a minute.
const int kRetireEveryGames = 100;
const auto kRetireEvery = std::chrono::minutes(1);
// Games deleted per retention transaction: a backlog (keepGames lowered)
// is worked through between the games stored, not ahead of them.
const int kRetireBatch = 500;
const long long kRetryAfterMs = 60 * 1000;
// The WAL is cut back to this after a checkpoint, and to nothing at stop.
const long long kWalKeptBytes = 4LL << 20;
// Readers wait this long for a lock (only a WAL being recovered holds one).
const int kReaderBusyMs = 2000;
const int kWriterBusyMs = 5000;
// A recording longer than this when unpacked is taken for damage.
const long long kLongestLog = 256LL << 20;
const int kMostOpponents = 50;
const int kMostPerPage = 500;

long long NowUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---- SQLite, as little of it as this store needs ----

class database;

// A statement of a connection, bound in order and stepped; reset when it
// goes out of scope, so that the connection's cache hands it out again.
// The first error of a step or a bind is kept by the connection (see
// database::Error), so that a transaction's code can run its statements
// one after the other and look once at the end.
class query {
 public:
  query(sqlite3_stmt* statement, database* owner) : statement_(statement), owner_(owner) {}
  query(const query&) = delete;
  query& operator=(const query&) = delete;
  ~query() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  query& Bind(long long value) {
    if (statement_ != nullptr) Note(sqlite3_bind_int64(statement_, ++bound_, value));
    return *this;
  }
  query& Bind(const std::string& text) {
    if (statement_ != nullptr)
      Note(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  query& BindBlob(const std::string& bytes) {
    if (statement_ != nullptr)
      Note(sqlite3_bind_blob(statement_, ++bound_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True for each row; false at the end or on an error (kept).
  bool Row();
  void Run() {
    while (Row()) {
    }
  }
  long long Int(int column) const { return sqlite3_column_int64(statement_, column); }
  bool Null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Bytes(int column) const {
    // The pointer first, then the size: the order SQLite asks for.
    const void* data = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), static_cast<size_t>(size));
  }

 private:
  void Note(int code);

  sqlite3_stmt* statement_;
  database* owner_;
  int bound_ = 0;
};

// One connection and its prepared statements, used by one thread at a time.
class database {
 public:
  database() = default;
  database(const database&) = delete;
  database& operator=(const database&) = delete;
  ~database() { Close(); }

  bool Open(const std::string& path, int flags, std::string& error) {
    Close();
    int code = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (code == SQLITE_OK) return true;
    error = path + ": " + (handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code));
    errorCode_ = code;
    Close();
    return false;
  }
  void Close() {
    for (auto& cached : cache_) sqlite3_finalize(cached.second);
    cache_.clear();
    if (handle_ != nullptr) sqlite3_close(handle_);
    handle_ = nullptr;
  }
  bool IsOpen() const { return handle_ != nullptr; }
  sqlite3* Handle() const { return handle_; }
  bool ReadOnly() const { return handle_ == nullptr || sqlite3_db_readonly(handle_, "main") == 1; }

  // `sql` is a constant of this file: its address is the cache's key.
  query Query(const char* sql) {
    if (handle_ == nullptr) {
      Note(SQLITE_CANTOPEN);
      return query(nullptr, this);
    }
    auto cached = cache_.find(sql);
    if (cached != cache_.end()) return query(cached->second, this);
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) {
      Note(code);
      return query(nullptr, this);
    }
    cache_[sql] = statement;
    return query(statement, this);
  }
  // Statements without results or parameters (pragmas, BEGIN, COMMIT).
  void Exec(const char* sql) {
    if (handle_ == nullptr) {
      Note(SQLITE_CANTOPEN);
      return;
    }
    Note(sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr));
  }
  // One number from a pragma or a query without parameters.
  long long Number(const char* sql) {
    query q = Query(sql);
    return q.Row() ? q.Int(0) : 0;
  }
  std::string Word(const char* sql) {
    query q = Query(sql);
    return q.Row() ? q.Bytes(0) : std::string();
  }

  void Note(int code) {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE || errorCode_ != SQLITE_OK) return;
    errorCode_ = code;
    errorText_ = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
  }
  int Error() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  void ClearError() {
    errorCode_ = SQLITE_OK;
    errorText_.clear();
  }

 private:
  sqlite3* handle_ = nullptr;
  std::map<const char*, sqlite3_stmt*> cache_;
  int errorCode_ = SQLITE_OK;
  std::string errorText_;
};

bool query::Row() {
  if (statement_ == nullptr) return false;
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  Note(code);
  return false;
}

void query::Note(int code) { owner_->Note(code); }

// Runs `body` in one write transaction; false (and the connection's error
// kept) when any of it failed, and then nothing of it was written.
template <typename body_type>
bool InTransaction(database& db, body_type body) {
  db.ClearError();
  db.Exec("BEGIN IMMEDIATE");
  if (db.Error() == SQLITE_OK) body();
  if (db.Error() == SQLITE_OK) db.Exec("COMMIT");
  if (db.Error() == SQLITE_OK) return true;
  // SQLite rolls some failures back by itself (a full disk may); roll back
  // what is left, keeping the first error as the reason.
  if (db.IsOpen() && sqlite3_get_autocommit(db.Handle()) == 0) sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// A read in one snapshot of the file (several queries that agree).
template <typename body_type>
void InReadTransaction(database& db, body_type body) {
  db.ClearError();
  db.Exec("BEGIN");
  body();
  if (db.IsOpen() && sqlite3_get_autocommit(db.Handle()) == 0) sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr);
}

// ---- The schema ----

// auto_vacuum must be chosen before the first table: INCREMENTAL, so that
// the retention can give the pages of the games it deleted back to the
// disk. The recordings have a table of their own, so that the summaries
// (every page of /games) are packed densely and a list reads few pages.
// AUTOINCREMENT: a deleted game's number is never given to another, so a
// link to a game never shows a different one. Nicknames are TEXT compared
// by the BINARY collation: byte for byte, as the game server compares them.
const char* const kCreateSchema = R"sql(
CREATE TABLE games(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  address TEXT NOT NULL, description TEXT NOT NULL,
  started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL,
  nick0 TEXT NOT NULL, nick1 TEXT NOT NULL,
  winner INTEGER NOT NULL, how TEXT NOT NULL,
  score0 INTEGER NOT NULL, score1 INTEGER NOT NULL, lines0 INTEGER NOT NULL, lines1 INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL, joined INTEGER NOT NULL, joined_at TEXT NOT NULL,
  bot0 INTEGER NOT NULL, bot1 INTEGER NOT NULL,
  log_bytes INTEGER NOT NULL, stored_bytes INTEGER NOT NULL);
CREATE INDEX games_by_nick0 ON games(nick0);
CREATE INDEX games_by_nick1 ON games(nick1);
CREATE INDEX games_by_end ON games(ended_ms);
CREATE TABLE recordings(game_id INTEGER PRIMARY KEY, zlib INTEGER NOT NULL, data BLOB NOT NULL);
CREATE TABLE holders(game_id INTEGER NOT NULL, seat INTEGER NOT NULL, nick TEXT NOT NULL, from_ms INTEGER NOT NULL);
CREATE INDEX holders_by_game ON holders(game_id);
CREATE INDEX holders_by_nick ON holders(nick);
CREATE TABLE players(
  nick TEXT PRIMARY KEY, games INTEGER NOT NULL, wins INTEGER NOT NULL, losses INTEGER NOT NULL,
  unfinished INTEGER NOT NULL, first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE player_opponents(
  nick TEXT NOT NULL, opponent TEXT NOT NULL, games INTEGER NOT NULL, wins INTEGER NOT NULL,
  losses INTEGER NOT NULL, PRIMARY KEY(nick, opponent)) WITHOUT ROWID;
CREATE TABLE player_levels(
  nick TEXT NOT NULL, level INTEGER NOT NULL, games INTEGER NOT NULL, wins INTEGER NOT NULL,
  losses INTEGER NOT NULL, PRIMARY KEY(nick, level)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// Every open of the writer: the WAL (readers and the writer never wait for
// each other; a commit is an append, without a sync, under NORMAL: see the
// header for what a crash can lose); sorting in memory, so that no temporary
// file takes a descriptor now and then.
void SetWriterPragmas(database& db) {
  db.Exec("PRAGMA synchronous = NORMAL");
  db.Exec("PRAGMA temp_store = MEMORY");
  db.Exec("PRAGMA journal_size_limit = 4194304");
  static_assert(kWalKeptBytes == 4194304, "the pragma above says the same");
  sqlite3_busy_timeout(db.Handle(), kWriterBusyMs);
  // The WAL and its index stay when the last connection closes (emptied):
  // a state directory that later turns read-only still reads, since a WAL
  // database can be read without writing only where both files exist.
  int persist = 1;
  sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

// A fresh file gets the schema; a file of ours is checked for its version.
bool PrepareSchema(database& db, const std::string& path, std::string& error) {
  db.ClearError();
  long long version = db.Number("PRAGMA user_version");
  long long tables = db.Number("SELECT count(*) FROM sqlite_master");
  if (db.Error() != SQLITE_OK) {
    error = path + ": " + db.ErrorText();
    return false;
  }
  if (version > kSchemaVersion) {
    error = path + ": written by a later version of the history (schema " + std::to_string(version) + ")";
    return false;
  }
  if (version == kSchemaVersion) {
    if (db.Word("PRAGMA journal_mode") != "wal" && !db.ReadOnly()) db.Exec("PRAGMA journal_mode = WAL");
    return true;
  }
  if (tables > 0) {
    error = path + ": a database, but not a history of games";
    return false;
  }
  if (db.ReadOnly()) {
    error = path + ": cannot be written, and holds no history yet";
    return false;
  }
  db.Exec("PRAGMA auto_vacuum = INCREMENTAL");
  std::string mode = db.Word("PRAGMA journal_mode = WAL");
  if (db.Error() == SQLITE_OK && mode != "wal") {
    error = path + ": cannot use a write-ahead log there (journal mode " + mode + ")";
    return false;
  }
  InTransaction(db, [&] { db.Exec(kCreateSchema); });
  if (db.Error() != SQLITE_OK) {
    error = path + ": " + db.ErrorText();
    return false;
  }
  return true;
}

// The writer's connection: read and write where it can, else read only (the
// file or its directory was made read-only), told by `readOnly`.
bool OpenWriter(database& db, const std::string& path, std::string& error, bool& readOnly) {
  // SQLite falls back to reading only by itself when the file refuses
  // writing (a read-only file, or a file system mounted read-only).
  if (!db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, error)) return false;
  readOnly = db.ReadOnly();
  if (!readOnly) SetWriterPragmas(db);
  else sqlite3_busy_timeout(db.Handle(), kWriterBusyMs);
  if (!PrepareSchema(db, path, error)) {
    db.Close();
    return false;
  }
  return true;
}

bool OpenReader(database& db, const std::string& path, std::string& error) {
  if (!db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error)) return false;
  sqlite3_busy_timeout(db.Handle(), kReaderBusyMs);
  db.Exec("PRAGMA temp_store = MEMORY");
  // A first read opens the WAL and maps its index now, so that the
  // descriptors the store holds are all taken at start-up (Descriptors).
  db.ClearError();
  db.Number("SELECT count(*) FROM sqlite_master");
  if (db.Error() != SQLITE_OK) {
    error = path + ": " + db.ErrorText();
    db.Close();
    return false;
  }
  return true;
}

// ---- The recordings, packed ----

struct packed_log {
  bool zlib = false;
  std::string bytes;
};

// zlib's default level: on recordings of bot games (lines of a few dozen
// bytes, mostly PING, block moves and sounds) it keeps a fifth of the text,
// and the best level saves only 1 to 2 per cent more. Kept as it is when
// packing saves nothing (a short recording).
packed_log PackLog(const std::string& log) {
  uLongf size = compressBound(log.size());
  std::string packed(size, '\0');
  int code = compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(log.data()),
                       log.size(), Z_DEFAULT_COMPRESSION);
  if (code != Z_OK || size >= log.size()) return {false, log};
  packed.resize(size);
  return {true, std::move(packed)};
}

bool UnpackLog(bool zlib, const std::string& bytes, long long plainBytes, std::string& log) {
  if (!zlib) {
    log = bytes;
    return true;
  }
  if (plainBytes < 0 || plainBytes > kLongestLog) return false;
  log.assign(static_cast<size_t>(plainBytes), '\0');
  uLongf size = static_cast<uLongf>(plainBytes);
  int code = uncompress(reinterpret_cast<Bytef*>(&log[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                        bytes.size());
  if (code == Z_OK && size == static_cast<uLongf>(plainBytes)) return true;
  log.clear();
  return false;
}

// ---- The summaries per nickname ----

// What a game counts for in the summaries.
struct game_counts {
  std::string nicks[2];
  int winner = -1;
  int botLevel[2] = {0, 0};
  long long startedUnixMs = 0, endedUnixMs = 0;
};

const char* const kAddToPlayer =
    "INSERT INTO players(nick, games, wins, losses, unfinished, first_ms, last_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(nick) DO UPDATE SET games = games + excluded.games, wins = wins + excluded.wins, "
    "losses = losses + excluded.losses, unfinished = unfinished + excluded.unfinished, "
    "last_ms = CASE WHEN excluded.games > 0 THEN excluded.last_ms ELSE last_ms END";
const char* const kDropEmptyPlayer = "DELETE FROM players WHERE nick = ?1 AND games <= 0";
const char* const kAddToOpponent =
    "INSERT INTO player_opponents(nick, opponent, games, wins, losses) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(nick, opponent) DO UPDATE SET games = games + excluded.games, wins = wins + excluded.wins, "
    "losses = losses + excluded.losses";
const char* const kDropEmptyOpponent = "DELETE FROM player_opponents WHERE nick = ?1 AND opponent = ?2 AND games <= 0";
const char* const kAddToLevel =
    "INSERT INTO player_levels(nick, level, games, wins, losses) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(nick, level) DO UPDATE SET games = games + excluded.games, wins = wins + excluded.wins, "
    "losses = losses + excluded.losses";
const char* const kDropEmptyLevel = "DELETE FROM player_levels WHERE nick = ?1 AND level = ?2 AND games <= 0";
// The first and last of a nickname, by the order games were stored in, each
// found through the seat indexes in a few pages.
const char* const kRefreshFirstLast =
    "UPDATE players SET "
    "first_ms = coalesce((SELECT started_ms FROM games WHERE id = (SELECT min(id) FROM ("
    "  SELECT min(id) AS id FROM games WHERE nick0 = ?1 UNION ALL SELECT min(id) FROM games WHERE nick1 = ?1))), 0), "
    "last_ms = coalesce((SELECT ended_ms FROM games WHERE id = (SELECT max(id) FROM ("
    "  SELECT max(id) AS id FROM games WHERE nick0 = ?1 UNION ALL SELECT max(id) FROM games WHERE nick1 = ?1))), 0) "
    "WHERE nick = ?1";

// Adds a game to the summaries of its players (`sign` 1) or takes it away
// (-1), the same arithmetic both ways, so that storing and deleting a game
// leave the summaries as they were. Seat by seat: a nickname, its opponent,
// the level of the bot it played. A seat without a nickname counts for
// nobody; a nickname on both seats counts the game once.
void CountInSummaries(database& db, const game_counts& g, int sign) {
  for (int seat = 0; seat < 2; ++seat) {
    const std::string& nick = g.nicks[seat];
    const std::string& other = g.nicks[1 - seat];
    if (nick.empty() || (seat == 1 && nick == other)) continue;
    bool won = g.winner >= 0 && g.nicks[g.winner] == nick;
    bool lost = g.winner >= 0 && g.nicks[1 - g.winner] == nick;
    db.Query(kAddToPlayer)
        .Bind(nick)
        .Bind(sign)
        .Bind(won ? sign : 0)
        .Bind(lost ? sign : 0)
        .Bind(g.winner < 0 ? sign : 0)
        .Bind(g.startedUnixMs)
        .Bind(g.endedUnixMs)
        .Run();
    bool seatWon = g.winner == seat, seatLost = g.winner == 1 - seat;
    if (!other.empty()) {
      db.Query(kAddToOpponent)
          .Bind(nick)
          .Bind(other)
          .Bind(sign)
          .Bind(seatWon ? sign : 0)
          .Bind(seatLost ? sign : 0)
          .Run();
      if (sign < 0) db.Query(kDropEmptyOpponent).Bind(nick).Bind(other).Run();
    }
    int level = g.botLevel[1 - seat];
    if (level > 0) {
      db.Query(kAddToLevel).Bind(nick).Bind(level).Bind(sign).Bind(seatWon ? sign : 0).Bind(seatLost ? sign : 0).Run();
      if (sign < 0) db.Query(kDropEmptyLevel).Bind(nick).Bind(level).Run();
    }
    if (sign < 0) db.Query(kDropEmptyPlayer).Bind(nick).Run();
  }
}

// ---- Storing and deleting games ----

const char* const kInsertGame =
    "INSERT INTO games(address, description, started_ms, ended_ms, nick0, nick1, winner, how, score0, score1, "
    "lines0, lines1, duration_ms, joined, joined_at, bot0, bot1, log_bytes, stored_bytes) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kInsertRecording = "INSERT INTO recordings(game_id, zlib, data) VALUES(?, ?, ?)";
const char* const kInsertHolder = "INSERT INTO holders(game_id, seat, nick, from_ms) VALUES(?, ?, ?, ?)";

game_counts CountsOf(const game_record& r) {
  game_counts g;
  g.nicks[0] = r.nicks[0];
  g.nicks[1] = r.nicks[1];
  g.winner = r.winner == 0 || r.winner == 1 ? r.winner : -1;
  g.botLevel[0] = r.botLevel[0];
  g.botLevel[1] = r.botLevel[1];
  g.startedUnixMs = r.startedUnixMs;
  g.endedUnixMs = r.endedUnixMs;
  return g;
}

// The game's id, or 0 when the transaction failed (the error kept).
long long InsertGame(database& db, const game_record& r, const packed_log& log) {
  game_counts g = CountsOf(r);
  long long id = 0;
  InTransaction(db, [&] {
    db.Query(kInsertGame)
        .Bind(r.address)
        .Bind(r.description)
        .Bind(r.startedUnixMs)
        .Bind(r.endedUnixMs)
        .Bind(r.nicks[0])
        .Bind(r.nicks[1])
        .Bind(g.winner)
        .Bind(r.how)
        .Bind(r.scores[0])
        .Bind(r.scores[1])
        .Bind(r.lines[0])
        .Bind(r.lines[1])
        .Bind(r.durationMs)
        .Bind(r.joined ? 1 : 0)
        .Bind(r.joinedAt)
        .Bind(r.botLevel[0])
        .Bind(r.botLevel[1])
        .Bind(static_cast<long long>(r.log.size()))
        .Bind(static_cast<long long>(log.bytes.size()))
        .Run();
    if (db.Error() != SQLITE_OK) return;
    id = sqlite3_last_insert_rowid(db.Handle());
    db.Query(kInsertRecording).Bind(id).Bind(log.zlib ? 1 : 0).BindBlob(log.bytes).Run();
    for (const seat_holder& h : r.holders) db.Query(kInsertHolder).Bind(id).Bind(h.seat).Bind(h.nick).Bind(h.fromMs).Run();
    CountInSummaries(db, g, 1);
  });
  return db.Error() == SQLITE_OK ? id : 0;
}

const char* const kGameCounts = "SELECT nick0, nick1, winner, bot0, bot1, started_ms, ended_ms FROM games WHERE id = ?";
const char* const kDeleteGame = "DELETE FROM games WHERE id = ?";
const char* const kDeleteRecording = "DELETE FROM recordings WHERE game_id = ?";
const char* const kDeleteHolders = "DELETE FROM holders WHERE game_id = ?";

// Inside a write transaction: the game and everything of it, and its part
// of the summaries. False when there is no such game.
bool DeleteGameRows(database& db, long long id) {
  game_counts g;
  {
    query q = db.Query(kGameCounts);
    q.Bind(id);
    if (!q.Row()) return false;
    g.nicks[0] = q.Bytes(0);
    g.nicks[1] = q.Bytes(1);
    g.winner = static_cast<int>(q.Int(2));
    g.botLevel[0] = static_cast<int>(q.Int(3));
    g.botLevel[1] = static_cast<int>(q.Int(4));
    g.startedUnixMs = q.Int(5);
    g.endedUnixMs = q.Int(6);
  }
  db.Query(kDeleteGame).Bind(id).Run();
  db.Query(kDeleteRecording).Bind(id).Run();
  db.Query(kDeleteHolders).Bind(id).Run();
  CountInSummaries(db, g, -1);
  for (const std::string& nick : g.nicks)
    if (!nick.empty()) db.Query(kRefreshFirstLast).Bind(nick).Run();
  return true;
}

const char* const kOldestGames = "SELECT id FROM games ORDER BY id LIMIT ?";
// Past the ids the count took (the oldest, all of them up to `after`).
const char* const kEndedBefore = "SELECT id FROM games WHERE ended_ms < ? AND id > ? ORDER BY ended_ms LIMIT ?";
const char* const kGamesOfNick =
    "SELECT id FROM games WHERE nick0 = ?1 UNION SELECT id FROM games WHERE nick1 = ?1 "
    "UNION SELECT game_id FROM holders WHERE nick = ?1";

std::vector<long long> Ids(query& q) {
  std::vector<long long> ids;
  while (q.Row()) ids.push_back(q.Int(0));
  return ids;
}

// ---- Reading ----

#define TESSARIN_SUMMARY_COLUMNS                                                                                    \
  "id, address, description, started_ms, ended_ms, nick0, nick1, winner, how, score0, score1, lines0, lines1, " \
  "duration_ms, joined, joined_at, bot0, bot1"
const char* const kLatest = "SELECT " TESSARIN_SUMMARY_COLUMNS " FROM games WHERE id < ?1 ORDER BY id DESC LIMIT ?2";
// One nickname's games, either seat: the newest of each seat's index, then
// merged, so that only a page's worth of rows is read whatever the
// nickname's number of games.
const char* const kLatestOfPlayer =
    "SELECT " TESSARIN_SUMMARY_COLUMNS " FROM games WHERE id IN ("
    "SELECT id FROM (SELECT id FROM games WHERE nick0 = ?3 AND id < ?1 ORDER BY id DESC LIMIT ?2) "
    "UNION ALL SELECT id FROM (SELECT id FROM games WHERE nick1 = ?3 AND id < ?1 ORDER BY id DESC LIMIT ?2)) "
    "ORDER BY id DESC LIMIT ?2";
const char* const kGame = "SELECT " TESSARIN_SUMMARY_COLUMNS
                          ", log_bytes, (SELECT zlib FROM recordings WHERE game_id = ?1), "
                          "(SELECT data FROM recordings WHERE game_id = ?1) FROM games WHERE id = ?1";
#undef TESSARIN_SUMMARY_COLUMNS
const int kSummaryColumnCount = 18;
const char* const kPlayer = "SELECT games, wins, losses, unfinished, first_ms, last_ms FROM players WHERE nick = ?";
const char* const kOpponents =
    "SELECT opponent, games, wins, losses FROM player_opponents WHERE nick = ? ORDER BY games DESC, opponent LIMIT ?";
const char* const kLevels = "SELECT level, games, wins, losses FROM player_levels WHERE nick = ? ORDER BY level";

game_summary SummaryOf(const query& q) {
  game_summary s{};
  s.id = q.Int(0);
  s.address = q.Bytes(1);
  s.description = q.Bytes(2);
  s.startedUnixMs = q.Int(3);
  s.endedUnixMs = q.Int(4);
  s.nicks[0] = q.Bytes(5);
  s.nicks[1] = q.Bytes(6);
  s.winner = static_cast<int>(q.Int(7));
  s.how = q.Bytes(8);
  s.scores[0] = static_cast<int>(q.Int(9));
  s.scores[1] = static_cast<int>(q.Int(10));
  s.lines[0] = static_cast<int>(q.Int(11));
  s.lines[1] = static_cast<int>(q.Int(12));
  s.durationMs = q.Int(13);
  s.joined = q.Int(14) != 0;
  s.joinedAt = q.Bytes(15);
  s.botLevel[0] = static_cast<int>(q.Int(16));
  s.botLevel[1] = static_cast<int>(q.Int(17));
  return s;
}

game_page ReadPage(database& db, long long beforeId, int count, const std::string& player) {
  game_page page;
  if (beforeId <= 0) beforeId = std::numeric_limits<long long>::max();
  if (count < 1) count = 1;
  if (count > kMostPerPage) count = kMostPerPage;
  db.ClearError();
  // One more than asked: whether there is a next page.
  query q = db.Query(player.empty() ? kLatest : kLatestOfPlayer);
  q.Bind(beforeId).Bind(count + 1);
  if (!player.empty()) q.Bind(player);
  while (q.Row()) {
    if (static_cast<int>(page.games.size()) == count) {
      page.more = true;
      break;
    }
    page.games.push_back(SummaryOf(q));
  }
  return page;
}

bool ReadGame(database& db, long long id, game_summary& summary, std::string& log) {
  db.ClearError();
  query q = db.Query(kGame);
  q.Bind(id);
  if (!q.Row()) return false;
  summary = SummaryOf(q);
  // A recording that does not unpack (a damaged file) is served empty; the
  // game's summary still stands.
  if (!q.Null(kSummaryColumnCount + 1))
    UnpackLog(q.Int(kSummaryColumnCount + 1) != 0, q.Bytes(kSummaryColumnCount + 2), q.Int(kSummaryColumnCount), log);
  return true;
}

bool ReadPlayer(database& db, const std::string& nick, player_summary& p) {
  bool found = false;
  InReadTransaction(db, [&] {
    query q = db.Query(kPlayer);
    q.Bind(nick);
    if (!q.Row()) return;
    found = true;
    p.nick = nick;
    p.games = q.Int(0);
    p.wins = q.Int(1);
    p.losses = q.Int(2);
    p.unfinished = q.Int(3);
    p.firstUnixMs = q.Int(4);
    p.lastUnixMs = q.Int(5);
    query o = db.Query(kOpponents);
    o.Bind(nick).Bind(kMostOpponents);
    while (o.Row()) p.opponents.push_back({o.Bytes(0), o.Int(1), o.Int(2), o.Int(3)});
    query l = db.Query(kLevels);
    l.Bind(nick);
    while (l.Row()) p.botLevels.push_back({static_cast<int>(l.Int(0)), l.Int(1), l.Int(2), l.Int(3)});
  });
  return found;
}

// ---- Words for the operator ----

// The failures of a write that mean the disk, not the game: storing pauses.
bool IsDiskTrouble(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

std::string DiskTroubleWords(int code, const std::string& sqliteText) {
  const char* words = "the database cannot be written";
  switch (code & 0xff) {
    case SQLITE_FULL: words = "the disk is full"; break;
    case SQLITE_READONLY: words = "the database is read-only"; break;
    case SQLITE_IOERR: words = "the disk failed to read or write"; break;
    case SQLITE_CANTOPEN: words = "the database or its write-ahead log cannot be opened"; break;
  }
  return std::string(words) + " (" + sqliteText + ")";
}

// The server's address as the follower wrote it ("127.0.0.1:5555"); other
// text (a nickname, a description) is kept out of event lines: the log is
// kept by other rules, and a forgotten nickname must not stay in it.
std::string AddressForLog(const std::string& address) {
  if (address.empty() || address.size() > 21) return "a server";
  for (char c : address)
    if (!((c >= '0' && c <= '9') || c == '.' || c == ':')) return "a server";
  return address;
}

std::string Seconds(long long ms) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

// ---- The store's threads ----

struct game_store::state {
  // A game to store, an operator's deletion (both within the queue's
  // bound), or the retention's own work.
  enum class write_kind { store, forget, retire };
  struct write_job {
    write_kind kind = write_kind::retire;
    std::function<void(bool probe)> run;  // probe: the write that tries a paused disk again
    long long bytes = 0;
    bool probe = false;
  };
  struct read_job {
    // Reads, and gives back the answer, called once the connection is let go.
    std::function<std::function<void()>(database&)> read;
    std::function<void()> refuse;
  };

  history_settings settings;
  database writer;
  database readers[kReaderThreads];
  // Held shared by a reader for each read, and alone by the writer while it
  // opens every connection again (see ReopenConnections).
  std::shared_mutex connectionsMutex;
  int descriptors = 0;
  long long pageSize = 4096;

  // The writer's queue, and whether storing is paused (both under `mutex`).
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<write_job> writes;
  int queuedWrites = 0;
  long long queuedBytes = 0;
  bool stopping = false;
  bool paused = false;
  int pauseCode = SQLITE_OK;
  std::string pausedWhy;
  steady::time_point nextTry;
  long long retryAfterMs = kRetryAfterMs;
  std::thread writerThread;

  // Only the writer thread touches these.
  int storedSinceRetirement = 0;
  steady::time_point lastRetirement;
  bool retirementQueued = false;
  long long retiringByCount = 0, retiringByAge = 0;

  std::mutex readMutex;
  std::condition_variable readWake;
  std::deque<read_job> reads;
  bool readersStopping = false;
  std::thread readerThreads[kReaderThreads];

  mutable std::mutex metricsMutex;
  store_metrics metrics{};

  // Lines told before SetEvents (a file opened paused) wait for it.
  std::mutex eventsMutex;
  std::function<void(const std::string&)> events;
  std::vector<std::string> earlyEvents;

  bool stopped = false;

  void Event(const std::string& line) {
    std::function<void(const std::string&)> tell;
    {
      std::lock_guard<std::mutex> lock(eventsMutex);
      tell = events;
      if (!tell && earlyEvents.size() < 32) earlyEvents.push_back(line);
    }
    if (tell) tell(line);
  }

  void SetEvents(std::function<void(const std::string&)> tell) {
    std::vector<std::string> early;
    {
      std::lock_guard<std::mutex> lock(eventsMutex);
      events = tell;
      early.swap(earlyEvents);
    }
    if (tell)
      for (const std::string& line : early) tell(line);
  }

  // ---- the writer ----

  // False when not taken: the caller answers at once (RefusalWhy).
  bool Queue(write_job job) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    bool bounded = job.kind != write_kind::retire;
    if (bounded && (queuedWrites >= kStoreQueuedWrites || queuedBytes + job.bytes > kStoreQueuedBytes)) return false;
    if (paused && job.kind == write_kind::store) {
      // Paused: one game a minute goes through, to see whether the disk
      // takes it again; the rest are answered at once.
      if (steady::now() < nextTry) return false;
      nextTry = steady::now() + std::chrono::milliseconds(retryAfterMs);
      job.probe = true;
    }
    if (bounded) {
      ++queuedWrites;
      queuedBytes += job.bytes;
    }
    writes.push_back(std::move(job));
    wake.notify_one();
    return true;
  }

  std::string RefusalWhy() {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return "the history is stopped";
    if (paused) return "storing is paused: " + pausedWhy;
    return "the history's queue is full (" + std::to_string(kStoreQueuedWrites) + " games or " +
           std::to_string(kStoreQueuedBytes >> 20) + " MiB waiting)";
  }

  bool Paused(std::string* why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (why != nullptr) *why = pausedWhy;
    return paused;
  }

  void Pause(int code, const std::string& sqliteText) {
    std::string why = DiskTroubleWords(code, sqliteText);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Told once for each reason (a read-only file that then fills up is
      // told twice).
      if (paused && pauseCode == (code & 0xff)) return;
      paused = true;
      pauseCode = code & 0xff;
      pausedWhy = why;
      nextTry = steady::now() + std::chrono::milliseconds(retryAfterMs);
    }
    {
      std::lock_guard<std::mutex> lock(metricsMutex);
      metrics.paused = true;
      metrics.pausedWhy = why;
    }
    Event("history paused: " + why + "; games are not stored, and a write is tried again once a minute");
  }

  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!paused) return;
      paused = false;
      pausedWhy.clear();
    }
    {
      std::lock_guard<std::mutex> lock(metricsMutex);
      metrics.paused = false;
      metrics.pausedWhy.clear();
    }
    Event("history resumed: games are stored again");
  }

  // A write that failed: paused when the disk is the reason; the words for
  // the caller either way.
  std::string Failed() {
    int code = writer.Error();
    std::string text = writer.ErrorText();
    if (IsDiskTrouble(code)) {
      Pause(code, text);
      return "storing is paused: " + DiskTroubleWords(code, text);
    }
    return "the history could not store it (" + text + ")";
  }

  // Before the write that tries a read-only file again. SQLite keeps a
  // connection read-only once opened so, and the WAL's index is shared by
  // the process's connections: opened read-only once, it stays so until the
  // last of them closes. So all close, and open again, the writer first.
  // A reader that cannot open again finds nothing until the next time.
  void ReopenConnections() {
    std::unique_lock<std::shared_mutex> lock(connectionsMutex);
    for (database& reader : readers) reader.Close();
    writer.Close();
    std::string error;
    bool readOnly = false;
    OpenWriter(writer, settings.path, error, readOnly);
    for (database& reader : readers) OpenReader(reader, settings.path, error);
  }

  int PauseCode() {
    std::lock_guard<std::mutex> lock(mutex);
    return pauseCode;
  }

  void NoteSize() {
    writer.ClearError();
    long long pages = writer.Number("PRAGMA page_count");
    std::lock_guard<std::mutex> lock(metricsMutex);
    if (writer.Error() == SQLITE_OK) metrics.bytes = pages * pageSize;
  }

  void Store(game_record& record, bool probe, const std::function<void(long long, const std::string&)>& stored) {
    std::string why;
    if (Paused(&why) && !probe) {
      if (stored) stored(-1, "storing is paused: " + why);
      return;
    }
    // A full disk needs nothing more than the write; any other trouble may
    // have left the connections read-only or broken.
    if (probe && PauseCode() != SQLITE_FULL) ReopenConnections();
    auto began = steady::now();
    packed_log log = PackLog(record.log);
    long long id = InsertGame(writer, record, log);
    if (id == 0) {
      std::string error = Failed();
      if (stored) stored(-1, error);
      return;
    }
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - began).count();
    Resume();
    {
      std::lock_guard<std::mutex> lock(metricsMutex);
      ++metrics.recorded;
      metrics.writeLatencyUsLast = us;
      if (us > metrics.writeLatencyUsMax) metrics.writeLatencyUsMax = us;
    }
    NoteSize();
    Event("game " + std::to_string(id) + " recorded: " + AddressForLog(record.address) + ", " +
          Seconds(record.durationMs) + " s, " + std::to_string(log.bytes.size()) + " bytes stored");
    if (stored) stored(id, "");
    if (++storedSinceRetirement >= kRetireEveryGames) QueueRetirement();
  }

  // Deletes games in one transaction; the number deleted, or -1 when the
  // transaction failed.
  long long DeleteGames(const std::vector<long long>& ids) {
    long long removed = 0;
    bool ok = InTransaction(writer, [&] {
      for (long long id : ids)
        if (DeleteGameRows(writer, id)) ++removed;
    });
    if (!ok) return -1;
    // Gives the freed pages back to the disk now; a no-op without any.
    writer.Exec("PRAGMA incremental_vacuum");
    NoteSize();
    return removed;
  }

  void ForgetGame(long long id, const std::function<void(bool)>& done) {
    long long removed = DeleteGames({id});
    if (removed < 0) Event("game " + std::to_string(id) + " could not be deleted: " + Failed());
    if (removed > 0) {
      {
        std::lock_guard<std::mutex> lock(metricsMutex);
        metrics.deleted += removed;
      }
      Event("game " + std::to_string(id) + " deleted");
    }
    if (done) done(removed > 0);
  }

  void ForgetNick(const std::string& nick, const std::function<void(long long)>& done) {
    writer.ClearError();
    std::vector<long long> ids;
    {
      query q = writer.Query(kGamesOfNick);
      ids = Ids(q.Bind(nick));
    }
    long long removed = writer.Error() == SQLITE_OK ? DeleteGames(ids) : -1;
    if (removed < 0) Event("the games of a nickname could not be deleted: " + Failed());
    if (removed >= 0) {
      {
        std::lock_guard<std::mutex> lock(metricsMutex);
        metrics.deleted += removed;
      }
      Event(std::to_string(removed) + " games of a nickname deleted");
    }
    if (done) done(removed);
  }

  void QueueRetirement() {
    if (retirementQueued) return;
    retirementQueued = true;
    storedSinceRetirement = 0;
    write_job job;
    job.run = [this](bool) { Retire(); };
    Queue(std::move(job));
  }

  // One batch of the retention: the oldest games beyond keepGames, then the
  // games that ended more than keepDays ago. Another batch is queued behind
  // the games waiting when this one was full; the event line comes when the
  // whole run is done.
  void Retire() {
    retirementQueued = false;
    lastRetirement = steady::now();
    if (Paused(nullptr)) return;
    writer.ClearError();
    std::vector<long long> ids;
    long long byCount = 0;
    if (settings.keepGames > 0) {
      long long excess = writer.Number("SELECT count(*) FROM games") - settings.keepGames;
      if (excess > 0) {
        query q = writer.Query(kOldestGames);
        ids = Ids(q.Bind(std::min<long long>(excess, kRetireBatch)));
        byCount = static_cast<long long>(ids.size());
      }
    }
    if (settings.keepDays > 0 && static_cast<long long>(ids.size()) < kRetireBatch) {
      long long cutoff = NowUnixMs() - static_cast<long long>(settings.keepDays) * 86400000LL;
      long long after = ids.empty() ? 0 : ids.back();
      query q = writer.Query(kEndedBefore);
      for (long long id : Ids(q.Bind(cutoff).Bind(after).Bind(kRetireBatch - static_cast<long long>(ids.size()))))
        ids.push_back(id);
    }
    if (writer.Error() != SQLITE_OK) {
      Failed();
      return;
    }
    long long removed = ids.empty() ? 0 : DeleteGames(ids);
    if (removed < 0) {
      Failed();
      return;
    }
    retiringByCount += std::min(byCount, removed);
    retiringByAge += removed - std::min(byCount, removed);
    if (static_cast<long long>(ids.size()) == kRetireBatch) {
      QueueRetirement();
      return;
    }
    long long retired = retiringByCount + retiringByAge;
    if (retired == 0) return;
    {
      std::lock_guard<std::mutex> lock(metricsMutex);
      metrics.retired += retired;
    }
    Event(std::to_string(retired) + " games retired: " + std::to_string(retiringByCount) + " beyond the " +
          std::to_string(settings.keepGames) + " kept, " + std::to_string(retiringByAge) + " older than " +
          std::to_string(settings.keepDays) + " days");
    retiringByCount = retiringByAge = 0;
  }

  void WriterLoop() {
    for (;;) {
      write_job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        auto due = lastRetirement + kRetireEvery;
        wake.wait_until(lock, due, [&] { return stopping || !writes.empty(); });
        if (writes.empty()) {
          if (stopping) return;
          lock.unlock();
          if (steady::now() >= due) QueueRetirement();
          continue;
        }
        job = std::move(writes.front());
        writes.pop_front();
        if (job.kind != write_kind::retire) {
          --queuedWrites;
          queuedBytes -= job.bytes;
        }
      }
      job.run(job.probe);
    }
  }

  // ---- the readers ----

  void Read(read_job job) {
    {
      std::lock_guard<std::mutex> lock(readMutex);
      if (!readersStopping && static_cast<int>(reads.size()) < kStoreQueuedReads) {
        reads.push_back(std::move(job));
        readWake.notify_one();
        return;
      }
    }
    job.refuse();
  }

  void ReaderLoop(database& db) {
    for (;;) {
      read_job job;
      {
        std::unique_lock<std::mutex> lock(readMutex);
        readWake.wait(lock, [&] { return readersStopping || !reads.empty(); });
        if (reads.empty()) return;
        job = std::move(reads.front());
        reads.pop_front();
      }
      std::function<void()> answer;
      {
        std::shared_lock<std::shared_mutex> lock(connectionsMutex);
        answer = job.read(db);
      }
      answer();
    }
  }

  void Start() {
    lastRetirement = steady::now();
    // Games that aged or went beyond the limits while the metaserver was
    // down go first.
    QueueRetirement();
    writerThread = std::thread([this] { WriterLoop(); });
    for (int i = 0; i < kReaderThreads; ++i) readerThreads[i] = std::thread([this, i] { ReaderLoop(readers[i]); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopped) return;
      stopped = true;
      stopping = true;
    }
    wake.notify_all();
    if (writerThread.joinable()) writerThread.join();
    {
      std::lock_guard<std::mutex> lock(readMutex);
      readersStopping = true;
    }
    readWake.notify_all();
    for (std::thread& t : readerThreads)
      if (t.joinable()) t.join();
    for (database& db : readers) db.Close();
    writer.Close();
  }
};

// ---- The interface ----

std::unique_ptr<game_store> game_store::Open(const history_settings& s, std::string& error) {
  auto st = std::make_unique<state>();
  st->settings = s;
  if (s.path.empty()) {
    error = "no file named for the history";
    return nullptr;
  }
  bool readOnly = false;
  if (!OpenWriter(st->writer, s.path, error, readOnly)) return nullptr;
  for (database& reader : st->readers)
    if (!OpenReader(reader, s.path, error)) return nullptr;
  st->pageSize = st->writer.Number("PRAGMA page_size");
  st->NoteSize();
  // Each connection holds the file and its WAL; the WAL's index (-shm) is
  // one descriptor for the whole process, shared by its connections.
  st->descriptors = 2 * (1 + kReaderThreads) + 1;
  auto store = std::unique_ptr<game_store>(new game_store(std::move(st)));
  if (readOnly) store->state_->Pause(SQLITE_READONLY, "opened for reading only");
  store->state_->Start();
  return store;
}

game_store::game_store(std::unique_ptr<state> s) : state_(std::move(s)) {}

game_store::~game_store() { Stop(); }

void game_store::Add(game_record record, std::function<void(long long id, const std::string& error)> stored) {
  state* st = state_.get();
  // Shared: the job is a std::function, which copies what it holds.
  auto shared = std::make_shared<game_record>(std::move(record));
  auto answer = std::make_shared<std::function<void(long long, const std::string&)>>(std::move(stored));
  state::write_job job;
  job.kind = state::write_kind::store;
  job.bytes = static_cast<long long>(shared->log.size());
  job.run = [st, shared, answer](bool probe) { st->Store(*shared, probe, *answer); };
  if (!st->Queue(std::move(job)) && *answer) (*answer)(-1, st->RefusalWhy());
}

void game_store::Latest(long long beforeId, int count, const std::string& player, std::function<void(game_page)> done) {
  auto answer = std::make_shared<std::function<void(game_page)>>(std::move(done));
  state::read_job job;
  job.read = [answer, beforeId, count, player](database& db) -> std::function<void()> {
    auto page = std::make_shared<game_page>(ReadPage(db, beforeId, count, player));
    return [answer, page] { (*answer)(std::move(*page)); };
  };
  job.refuse = [answer] { (*answer)(game_page{}); };
  state_->Read(std::move(job));
}

void game_store::Game(long long id, std::function<void(bool found, game_summary, std::string log)> done) {
  auto answer = std::make_shared<std::function<void(bool, game_summary, std::string)>>(std::move(done));
  state::read_job job;
  job.read = [answer, id](database& db) -> std::function<void()> {
    auto summary = std::make_shared<game_summary>();
    auto log = std::make_shared<std::string>();
    bool found = ReadGame(db, id, *summary, *log);
    return [answer, found, summary, log] { (*answer)(found, std::move(*summary), std::move(*log)); };
  };
  job.refuse = [answer] { (*answer)(false, game_summary{}, std::string()); };
  state_->Read(std::move(job));
}

void game_store::Player(const std::string& nick, std::function<void(bool found, player_summary)> done) {
  auto answer = std::make_shared<std::function<void(bool, player_summary)>>(std::move(done));
  state::read_job job;
  job.read = [answer, nick](database& db) -> std::function<void()> {
    auto p = std::make_shared<player_summary>();
    bool found = ReadPlayer(db, nick, *p);
    return [answer, found, p] { (*answer)(found, std::move(*p)); };
  };
  job.refuse = [answer] { (*answer)(false, player_summary{}); };
  state_->Read(std::move(job));
}

void game_store::ForgetGame(long long id, std::function<void(bool found)> done) {
  state* st = state_.get();
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
  state::write_job job;
  job.kind = state::write_kind::forget;
  job.run = [st, id, answer](bool) { st->ForgetGame(id, *answer); };
  if (!st->Queue(std::move(job)) && *answer) (*answer)(false);
}

void game_store::ForgetNick(const std::string& nick, std::function<void(long long removed)> done) {
  state* st = state_.get();
  auto answer = std::make_shared<std::function<void(long long)>>(std::move(done));
  state::write_job job;
  job.kind = state::write_kind::forget;
  job.run = [st, nick, answer](bool) { st->ForgetNick(nick, *answer); };
  if (!st->Queue(std::move(job)) && *answer) (*answer)(-1);
}

store_metrics game_store::Metrics() const {
  std::lock_guard<std::mutex> lock(state_->metricsMutex);
  return state_->metrics;
}

int game_store::Descriptors() const { return state_->descriptors; }

void game_store::Stop() { state_->Stop(); }

void game_store::SetEvents(std::function<void(const std::string& line)> events) {
  state_->SetEvents(std::move(events));
}

void game_store::SetRetryAfterMs(long long ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->retryAfterMs = ms;
  if (state_->paused) state_->nextTry = steady::now() + std::chrono::milliseconds(ms);
}

}  // namespace meta
