// The history's file, table by table: the schema and the connections'
// settings, a game's rows stored and deleted with its part of the summaries
// per nickname, and the reads of the pages. Plain functions on one
// connection; which thread runs them, and when, is game_store's business.
//
// games       one row per game: the summary a list shows (a narrow row, so
//             that a page of /games reads few pages of the file); indexes
//             by each seat's nickname and by the time the game ended
// recordings  the recording, zlib'd when that saves bytes (flag `zlib`)
// holders     every nickname that held a seat, and from when
// players, player_opponents, player_levels
//             the summary per nickname: games, wins, losses, unfinished,
//             first and last; against whom; against which level of this
//             metaserver's bots. Kept in the transaction of every game
//             stored or deleted, so that /players/NICK reads a row or a
//             few, never the games.
#pragma once

#include <string>
#include <vector>

#include "game_record.h"
#include "game_store.h"
#include "sqlite_connection.h"

namespace meta {

// The writer's connection: the schema made on a fresh file (auto_vacuum
// INCREMENTAL before the first table, WAL), checked on one of ours. A file
// that can be read but not written opens too, `readOnly` says so.
bool OpenHistoryWriter(sqlite_connection& db, const std::string& path, std::string& error, bool& readOnly);
// A reader's connection, read-only; its first read done, so that the
// descriptors it holds are all open when it returns.
bool OpenHistoryReader(sqlite_connection& db, const std::string& path, std::string& error);

struct packed_recording {
  bool zlib = false;
  std::string bytes;
};
// zlib'd when that is shorter, else as it is.
packed_recording PackRecording(const std::string& log);

// In one transaction of its own: the game, its recording, its holders and
// its part of the summaries. The new id, or 0 (the connection's error kept).
long long InsertGameRows(sqlite_connection& db, const game_record& r, const packed_recording& log);
// Inside a write transaction: the game and all of it, and its part of the
// summaries taken away. False when there is no such game.
bool DeleteGameRows(sqlite_connection& db, long long id);

long long CountGames(sqlite_connection& db);
// The first `count` games stored.
std::vector<long long> OldestGames(sqlite_connection& db, long long count);
// Games that ended before `unixMs`, of ids above `afterId`, oldest first.
std::vector<long long> GamesEndedBefore(sqlite_connection& db, long long unixMs, long long afterId, long long count);
// Every game in which `nick` held a seat, at the end or for a while.
std::vector<long long> GamesOfNick(sqlite_connection& db, const std::string& nick);

// The latest games before `beforeId`: every one, one nickname's (either
// seat), or, when `player` is empty, one server's ("" for all).
game_page ReadGamePage(sqlite_connection& db, long long beforeId, int count, const std::string& player,
                       const std::string& server = "");
bool ReadStoredGame(sqlite_connection& db, long long id, game_summary& summary, std::string& log);
bool ReadPlayerSummary(sqlite_connection& db, const std::string& nick, player_summary& p);

}  // namespace meta
