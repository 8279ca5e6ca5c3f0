#include "game_tables.h"

#include <zlib.h>

#include <limits>

namespace meta {

namespace {

// The schema this code writes; a file of a later one is left alone.
const int kSchemaVersion = 1;
// The WAL is cut back to this after a checkpoint, and to nothing at stop.
const long long kWalKeptBytes = 4LL << 20;
// Readers wait this long for a lock (only a WAL being recovered holds one).
const int kReaderBusyMs = 2000;
const int kWriterBusyMs = 5000;
// A recording longer than this when unpacked is taken for damage.
const long long kLongestLog = 256LL << 20;
const int kMostOpponents = 50;
const int kMostPerPage = 500;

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
CREATE INDEX games_by_server ON games(address);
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
// game_store.h for what a crash can lose); sorting in memory, so that no temporary
// file takes a descriptor now and then.
void SetWriterPragmas(sqlite_connection& db) {
  db.Exec("PRAGMA synchronous = NORMAL");
  db.Exec("PRAGMA temp_store = MEMORY");
  db.Exec(("PRAGMA journal_size_limit = " + std::to_string(kWalKeptBytes)).c_str());
  sqlite3_busy_timeout(db.Handle(), kWriterBusyMs);
  // The WAL and its index stay when the last connection closes (emptied):
  // a state directory that later turns read-only still reads, since a WAL
  // database can be read without writing only where both files exist.
  int persist = 1;
  sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

// A fresh file gets the schema; a file of ours is checked for its version.
bool PrepareSchema(sqlite_connection& db, const std::string& path, std::string& error) {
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

}  // namespace

// The writer's connection: read and write where it can, else read only (the
// file or its directory was made read-only), told by `readOnly`.
bool OpenHistoryWriter(sqlite_connection& db, const std::string& path, std::string& error, bool& readOnly) {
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

bool OpenHistoryReader(sqlite_connection& db, const std::string& path, std::string& error) {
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

// zlib's default level: on recordings of bot games (lines of a few dozen
// bytes, mostly PING, block moves and sounds) it keeps a fifth of the text,
// and the best level saves only 1 to 2 per cent more. Kept as it is when
// packing saves nothing (a short recording).
packed_recording PackRecording(const std::string& log) {
  uLongf size = compressBound(log.size());
  std::string packed(size, '\0');
  int code = compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(log.data()),
                       log.size(), Z_DEFAULT_COMPRESSION);
  if (code != Z_OK || size >= log.size()) return {false, log};
  packed.resize(size);
  return {true, std::move(packed)};
}

namespace {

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
void CountInSummaries(sqlite_connection& db, const game_counts& g, int sign) {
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

}  // namespace

// The game's id, or 0 when the transaction failed (the error kept).
long long InsertGameRows(sqlite_connection& db, const game_record& r, const packed_recording& log) {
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

namespace {

const char* const kGameCounts = "SELECT nick0, nick1, winner, bot0, bot1, started_ms, ended_ms FROM games WHERE id = ?";
const char* const kDeleteGame = "DELETE FROM games WHERE id = ?";
const char* const kDeleteRecording = "DELETE FROM recordings WHERE game_id = ?";
const char* const kDeleteHolders = "DELETE FROM holders WHERE game_id = ?";

}  // namespace

// Inside a write transaction: the game and everything of it, and its part
// of the summaries. False when there is no such game.
bool DeleteGameRows(sqlite_connection& db, long long id) {
  game_counts g;
  {
    sqlite_query q = db.Query(kGameCounts);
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

namespace {

const char* const kOldestGames = "SELECT id FROM games ORDER BY id LIMIT ?";
// Past the ids the count took (the oldest, all of them up to `after`).
const char* const kEndedBefore = "SELECT id FROM games WHERE ended_ms < ? AND id > ? ORDER BY ended_ms LIMIT ?";
const char* const kGamesOfNick =
    "SELECT id FROM games WHERE nick0 = ?1 UNION SELECT id FROM games WHERE nick1 = ?1 "
    "UNION SELECT game_id FROM holders WHERE nick = ?1";

std::vector<long long> Ids(sqlite_query& q) {
  std::vector<long long> ids;
  while (q.Row()) ids.push_back(q.Int(0));
  return ids;
}

}  // namespace

long long CountGames(sqlite_connection& db) { return db.Number("SELECT count(*) FROM games"); }

std::vector<long long> OldestGames(sqlite_connection& db, long long count) {
  sqlite_query q = db.Query(kOldestGames);
  return Ids(q.Bind(count));
}

std::vector<long long> GamesEndedBefore(sqlite_connection& db, long long unixMs, long long afterId, long long count) {
  sqlite_query q = db.Query(kEndedBefore);
  return Ids(q.Bind(unixMs).Bind(afterId).Bind(count));
}

std::vector<long long> GamesOfNick(sqlite_connection& db, const std::string& nick) {
  sqlite_query q = db.Query(kGamesOfNick);
  return Ids(q.Bind(nick));
}

namespace {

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
// One server's games ("a.b.c.d:port" as listed): the index holds them in
// the order of their numbers.
const char* const kLatestOnServer =
    "SELECT " TESSARIN_SUMMARY_COLUMNS " FROM games WHERE address = ?3 AND id < ?1 ORDER BY id DESC LIMIT ?2";
const char* const kGame = "SELECT " TESSARIN_SUMMARY_COLUMNS
                          ", log_bytes, (SELECT zlib FROM recordings WHERE game_id = ?1), "
                          "(SELECT data FROM recordings WHERE game_id = ?1) FROM games WHERE id = ?1";
#undef TESSARIN_SUMMARY_COLUMNS
const int kSummaryColumnCount = 18;
const char* const kPlayer = "SELECT games, wins, losses, unfinished, first_ms, last_ms FROM players WHERE nick = ?";
const char* const kOpponents =
    "SELECT opponent, games, wins, losses FROM player_opponents WHERE nick = ? ORDER BY games DESC, opponent LIMIT ?";
const char* const kLevels = "SELECT level, games, wins, losses FROM player_levels WHERE nick = ? ORDER BY level";

game_summary SummaryOf(const sqlite_query& q) {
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

}  // namespace

game_page ReadGamePage(sqlite_connection& db, long long beforeId, int count, const std::string& player,
                       const std::string& server) {
  game_page page;
  if (beforeId <= 0) beforeId = std::numeric_limits<long long>::max();
  if (count < 1) count = 1;
  if (count > kMostPerPage) count = kMostPerPage;
  db.ClearError();
  // One more than asked: whether there is a next page.
  sqlite_query q = db.Query(!player.empty() ? kLatestOfPlayer : !server.empty() ? kLatestOnServer : kLatest);
  q.Bind(beforeId).Bind(count + 1);
  if (!player.empty()) {
    q.Bind(player);
  } else if (!server.empty()) {
    q.Bind(server);
  }
  while (q.Row()) {
    if (static_cast<int>(page.games.size()) == count) {
      page.more = true;
      break;
    }
    page.games.push_back(SummaryOf(q));
  }
  return page;
}


bool ReadStoredGame(sqlite_connection& db, long long id, game_summary& summary, std::string& log) {
  db.ClearError();
  sqlite_query q = db.Query(kGame);
  q.Bind(id);
  if (!q.Row()) return false;
  summary = SummaryOf(q);
  // A recording that does not unpack (a damaged file) is served empty; the
  // game's summary still stands.
  if (!q.Null(kSummaryColumnCount + 1))
    UnpackLog(q.Int(kSummaryColumnCount + 1) != 0, q.Bytes(kSummaryColumnCount + 2), q.Int(kSummaryColumnCount), log);
  return true;
}


bool ReadPlayerSummary(sqlite_connection& db, const std::string& nick, player_summary& p) {
  bool found = false;
  InReadTransaction(db, [&] {
    sqlite_query q = db.Query(kPlayer);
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
    sqlite_query o = db.Query(kOpponents);
    o.Bind(nick).Bind(kMostOpponents);
    while (o.Row()) p.opponents.push_back({o.Bytes(0), o.Int(1), o.Int(2), o.Int(3)});
    sqlite_query l = db.Query(kLevels);
    l.Bind(nick);
    while (l.Row()) p.botLevels.push_back({static_cast<int>(l.Int(0)), l.Int(1), l.Int(2), l.Int(3)});
  });
  return found;
}

}  // namespace meta
