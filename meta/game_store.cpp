#include "game_store.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "game_tables.h"
#include "sqlite_connection.h"

namespace meta {

namespace {

using steady = std::chrono::steady_clock;

const int kReaderThreads = 2;
// Retention runs after this many games stored, and at least once a minute.
const int kRetireEveryGames = 100;
const auto kRetireEvery = std::chrono::minutes(1);
// Games deleted per retention transaction: a backlog (keepGames lowered)
// is worked through between the games stored, not ahead of them.
const int kRetireBatch = 500;
const long long kRetryAfterMs = 60 * 1000;

long long NowUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
    std::function<std::function<void()>(sqlite_connection&)> read;
    std::function<void()> refuse;
  };

  history_settings settings;
  sqlite_connection writer;
  sqlite_connection readers[kReaderThreads];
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

  // False when not taken, and `why` (when given) says why: the caller
  // answers at once.
  bool Queue(write_job job, std::string* why = nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    auto refuse = [&](const std::string& reason) {
      if (why != nullptr) *why = reason;
      return false;
    };
    if (stopping) return refuse("the history is stopped");
    bool bounded = job.kind != write_kind::retire;
    if (bounded && (queuedWrites >= kStoreQueuedWrites || queuedBytes + job.bytes > kStoreQueuedBytes))
      return refuse("the history's queue is full (" + std::to_string(kStoreQueuedWrites) + " games or " +
                    std::to_string(kStoreQueuedBytes >> 20) + " MiB waiting)");
    if (paused && job.kind == write_kind::store) {
      // Paused: one game a minute goes through, to see whether the disk
      // takes it again; the rest are answered at once.
      if (steady::now() < nextTry) return refuse("storing is paused: " + pausedWhy);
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
    for (sqlite_connection& reader : readers) reader.Close();
    writer.Close();
    std::string error;
    bool readOnly = false;
    OpenHistoryWriter(writer, settings.path, error, readOnly);
    for (sqlite_connection& reader : readers) OpenHistoryReader(reader, settings.path, error);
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
    packed_recording log = PackRecording(record.log);
    long long id = InsertGameRows(writer, record, log);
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
    std::vector<long long> ids = GamesOfNick(writer, nick);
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
      long long excess = CountGames(writer) - settings.keepGames;
      if (excess > 0) {
        ids = OldestGames(writer, std::min<long long>(excess, kRetireBatch));
        byCount = static_cast<long long>(ids.size());
      }
    }
    if (settings.keepDays > 0 && static_cast<long long>(ids.size()) < kRetireBatch) {
      long long cutoff = NowUnixMs() - static_cast<long long>(settings.keepDays) * 86400000LL;
      long long after = ids.empty() ? 0 : ids.back();
      for (long long id : GamesEndedBefore(writer, cutoff, after, kRetireBatch - static_cast<long long>(ids.size())))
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

  void ReaderLoop(sqlite_connection& db) {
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
    for (sqlite_connection& db : readers) db.Close();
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
  if (!OpenHistoryWriter(st->writer, s.path, error, readOnly)) return nullptr;
  for (sqlite_connection& reader : st->readers)
    if (!OpenHistoryReader(reader, s.path, error)) return nullptr;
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
  std::string why;
  if (!st->Queue(std::move(job), &why) && *answer) (*answer)(-1, why);
}

void game_store::Latest(long long beforeId, int count, const std::string& player, std::function<void(game_page)> done) {
  auto answer = std::make_shared<std::function<void(game_page)>>(std::move(done));
  state::read_job job;
  job.read = [answer, beforeId, count, player](sqlite_connection& db) -> std::function<void()> {
    auto page = std::make_shared<game_page>(ReadGamePage(db, beforeId, count, player));
    return [answer, page] { (*answer)(std::move(*page)); };
  };
  job.refuse = [answer] { (*answer)(game_page{}); };
  state_->Read(std::move(job));
}

void game_store::LatestOn(const std::string& server, long long beforeId, int count,
                          std::function<void(game_page)> done) {
  auto answer = std::make_shared<std::function<void(game_page)>>(std::move(done));
  state::read_job job;
  job.read = [answer, beforeId, count, server](sqlite_connection& db) -> std::function<void()> {
    auto page = std::make_shared<game_page>(ReadGamePage(db, beforeId, count, "", server));
    return [answer, page] { (*answer)(std::move(*page)); };
  };
  job.refuse = [answer] { (*answer)(game_page{}); };
  state_->Read(std::move(job));
}

void game_store::Game(long long id, std::function<void(bool found, game_summary, std::string log)> done) {
  auto answer = std::make_shared<std::function<void(bool, game_summary, std::string)>>(std::move(done));
  state::read_job job;
  job.read = [answer, id](sqlite_connection& db) -> std::function<void()> {
    auto summary = std::make_shared<game_summary>();
    auto log = std::make_shared<std::string>();
    bool found = ReadStoredGame(db, id, *summary, *log);
    return [answer, found, summary, log] { (*answer)(found, std::move(*summary), std::move(*log)); };
  };
  job.refuse = [answer] { (*answer)(false, game_summary{}, std::string()); };
  state_->Read(std::move(job));
}

void game_store::Player(const std::string& nick, std::function<void(bool found, player_summary)> done) {
  auto answer = std::make_shared<std::function<void(bool, player_summary)>>(std::move(done));
  state::read_job job;
  job.read = [answer, nick](sqlite_connection& db) -> std::function<void()> {
    auto p = std::make_shared<player_summary>();
    bool found = ReadPlayerSummary(db, nick, *p);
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

