// SQLite's C API, as little of it as the history of games needs: a
// connection that keeps its prepared statements, a statement bound in order
// and reset when done with, and the first error of a run of statements kept,
// so that a transaction's code runs its statements one after the other and
// looks once at the end.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

namespace meta {

class sqlite_connection;

// A statement of a connection, bound in order and stepped; reset when it
// goes out of scope, so that the connection's cache hands it out again.
// The first error of a step or a bind is kept by the connection (see
// sqlite_connection::Error), so that a transaction's code can run its statements
// one after the other and look once at the end.
class sqlite_query {
 public:
  sqlite_query(sqlite3_stmt* statement, sqlite_connection* owner) : statement_(statement), owner_(owner) {}
  sqlite_query(const sqlite_query&) = delete;
  sqlite_query& operator=(const sqlite_query&) = delete;
  ~sqlite_query() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  sqlite_query& Bind(long long value) {
    if (statement_ != nullptr) Note(sqlite3_bind_int64(statement_, ++bound_, value));
    return *this;
  }
  sqlite_query& Bind(const std::string& text) {
    if (statement_ != nullptr)
      Note(sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  sqlite_query& BindBlob(const std::string& bytes) {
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
  sqlite_connection* owner_;
  int bound_ = 0;
};

// One connection and its prepared statements, used by one thread at a time.
class sqlite_connection {
 public:
  sqlite_connection() = default;
  sqlite_connection(const sqlite_connection&) = delete;
  sqlite_connection& operator=(const sqlite_connection&) = delete;
  ~sqlite_connection() { Close(); }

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
  sqlite_query Query(const char* sql) {
    if (handle_ == nullptr) {
      Note(SQLITE_CANTOPEN);
      return sqlite_query(nullptr, this);
    }
    auto cached = cache_.find(sql);
    if (cached != cache_.end()) return sqlite_query(cached->second, this);
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) {
      Note(code);
      return sqlite_query(nullptr, this);
    }
    cache_[sql] = statement;
    return sqlite_query(statement, this);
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
    sqlite_query q = Query(sql);
    return q.Row() ? q.Int(0) : 0;
  }
  std::string Word(const char* sql) {
    sqlite_query q = Query(sql);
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

inline bool sqlite_query::Row() {
  if (statement_ == nullptr) return false;
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  Note(code);
  return false;
}

inline void sqlite_query::Note(int code) { owner_->Note(code); }

// Runs `body` in one write transaction; false (and the connection's error
// kept) when any of it failed, and then nothing of it was written.
template <typename body_type>
bool InTransaction(sqlite_connection& db, body_type body) {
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
void InReadTransaction(sqlite_connection& db, body_type body) {
  db.ClearError();
  db.Exec("BEGIN");
  body();
  if (db.IsOpen() && sqlite3_get_autocommit(db.Handle()) == 0) sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr);
}


}  // namespace meta
