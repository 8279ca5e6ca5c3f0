// kill -9 while games are being stored: a process of its own (this program,
// started again with --write-games) stores games without a pause, deletes
// some, retires the oldest, and is killed at a moment nobody chose; after
// each kill the file passes SQLite's integrity check, every game the writer
// was told was stored is there (unless it was deleted or retired since),
// and the summary of every nickname agrees with its games.
//
// Label `kill`: run in the plain pass only, since the sanitizers and
// memcheck have nothing to say about a process killed mid-write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <algorithm>
#include <set>
#include <sstream>

#include "game_store.h"
#include "store_kit.h"

namespace {

using namespace store_kit;

const std::vector<std::string> kNicks = {"alpha", "b/eta", "gam%20ma", "d\xc3\xa9lta", "eps&ilon", "rare"};
const long long kKeepGames = 120;
const int kRounds = 20;

// ---- the writer, in a process of its own ----

// Each line tells the parent something that has happened or is about to:
// "S id nick0 nick1" once a game is stored, "F id" before it is deleted,
// "N" before every game of "rare" is.
void Tell(const std::string& line) {
  std::string text = line + "\n";
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(2);
}

template <typename T>
T Await(std::future<T> f) {
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) _exit(3);
  return f.get();
}

int WriteGames(const std::string& path) {
  meta::history_settings s;
  s.path = path;
  s.keepDays = 0;
  s.keepGames = kKeepGames;
  std::string error;
  auto store = meta::game_store::Open(s, error);
  if (store == nullptr) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::vector<std::string> logs;
  for (int i = 0; i < 6; ++i) logs.push_back(RecordingLike(random, 5 + 20 * i));
  std::vector<long long> stored;
  for (long long n = 0;; ++n) {
    int a = random() % kNicks.size(), b = random() % kNicks.size();
    if (a == b) b = (b + 1) % kNicks.size();
    meta::game_record r = Game(kNicks[a], kNicks[b], static_cast<int>(random() % 3) - 1,
                               1798779600000LL + n * 1000, logs[random() % logs.size()]);
    r.botLevel[random() % 2] = static_cast<int>(random() % 6);
    auto done = std::make_shared<std::promise<long long>>();
    store->Add(r, [done](long long id, const std::string&) { done->set_value(id); });
    long long id = Await(done->get_future());
    if (id <= 0) return 4;
    Tell("S " + std::to_string(id) + " " + r.nicks[0] + " " + r.nicks[1]);
    stored.push_back(id);
    if (n % 7 == 6) {
      long long gone = stored[random() % stored.size()];
      Tell("F " + std::to_string(gone));
      auto forgot = std::make_shared<std::promise<bool>>();
      store->ForgetGame(gone, [forgot](bool found) { forgot->set_value(found); });
      Await(forgot->get_future());
    }
    if (n % 40 == 39) {
      Tell("N");
      auto forgot = std::make_shared<std::promise<long long>>();
      store->ForgetNick("rare", [forgot](long long removed) { forgot->set_value(removed); });
      Await(forgot->get_future());
    }
  }
}

// ---- the test ----

struct told {
  long long id;
  bool rare;
};

// What the writer told, read from its output.
struct writer_story {
  std::vector<told> stored;
  std::set<long long> forgotten;
  long long rareForgottenBelow = 0;  // every game of "rare" up to this id may be gone
  std::string partial;

  void Read(const std::string& bytes) {
    partial += bytes;
    size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      std::istringstream line(partial.substr(0, end));
      partial.erase(0, end + 1);
      std::string kind, nick0, nick1;
      long long id = 0;
      line >> kind;
      if (kind == "S" && line >> id >> nick0 >> nick1) stored.push_back({id, nick0 == "rare" || nick1 == "rare"});
      if (kind == "F" && line >> id) forgotten.insert(id);
      if (kind == "N") rareForgottenBelow = stored.empty() ? 0 : stored.back().id;
    }
  }
};

// Starts the writer on `path` and kills it (SIGKILL) after `ms`, reading
// what it told meanwhile.
void RunAndKill(const std::string& path, int ms, writer_story& story) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/proc/self/exe", "game_store_kill_test", "--write-games", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  bool killed = false;
  for (;;) {
    int wait = 200;
    if (!killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(child, SIGKILL);
        killed = true;
      } else {
        wait = static_cast<int>(left.count());
      }
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) continue;
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the end: the writer is gone
    story.Read(std::string(buffer, static_cast<size_t>(got)));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer ended by itself (status " << status << ") before it was killed";
}

void ExpectTheFileAgrees(const std::string& path, const writer_story& story, int round) {
  SCOPED_TRACE("after kill " + std::to_string(round));
  {
    raw_file file(path);
    ASSERT_EQ(file.Word("PRAGMA integrity_check"), "ok");
  }
  // No retention here: what the file holds is what the writer left.
  meta::history_settings s;
  s.path = path;
  s.keepDays = 0;
  s.keepGames = 0;
  std::string error;
  auto store = meta::game_store::Open(s, error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<meta::game_summary> all = AllGames(*store, "", 50);
  std::set<long long> present;
  for (const meta::game_summary& g : all) present.insert(g.id);
  // The newest 100 told: none retired yet (the writer keeps 120, and the
  // retention removes only the oldest).
  long long newest = story.stored.empty() ? 0 : story.stored.back().id;
  for (const told& t : story.stored) {
    if (t.id <= newest - 100 || story.forgotten.count(t.id) || (t.rare && t.id <= story.rareForgottenBelow)) continue;
    EXPECT_EQ(present.count(t.id), 1u) << "game " << t.id << " was stored, and is gone";
  }
  std::reverse(all.begin(), all.end());
  for (const std::string& nick : kNicks) {
    meta::player_summary expected = SummaryFromGames(all, nick);
    auto got = PlayerOf(*store, nick);
    EXPECT_EQ(got.first, expected.games > 0) << nick;
    if (got.first) ExpectSameSummary(expected, got.second, nick);
    EXPECT_EQ(static_cast<long long>(AllGames(*store, nick).size()), expected.games) << nick;
  }
}

TEST(GameStoreKill, KilledWriterLeavesAConsistentFile) {
  temp_folder folder;
  const std::string path = folder.File("games.db");
  unsigned seed = std::random_device()();
  SCOPED_TRACE("kill times from seed " + std::to_string(seed));
  std::mt19937 random(seed);
  writer_story story;
  for (int round = 1; round <= kRounds && !HasFatalFailure(); ++round) {
    RunAndKill(path, 30 + static_cast<int>(random() % 400), story);
    ExpectTheFileAgrees(path, story, round);
  }
  EXPECT_GE(story.stored.size(), static_cast<size_t>(kRounds)) << "the writer hardly wrote";
  meta::history_settings s;
  s.path = path;
  std::string error;
  auto store = meta::game_store::Open(s, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_GT(Add(*store, Game("alpha", "rare", 0, 1798779600000LL)).first, 0) << "and it takes games again";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-games") return WriteGames(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
