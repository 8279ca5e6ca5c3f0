// The history of games: pages of the latest games and of one nickname's
// (nicknames compared byte for byte), a game's recording back as it was
// stored, the summary per nickname right across stores and deletions, the
// retention keeping the file within a bound, and a disk that is read-only
// or full pausing the storing while reading goes on.
#include "game_store.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "store_kit.h"

namespace {

using namespace store_kit;

const long long kNow = 1798779600000LL;  // 2027-01-01T05:00:00Z
const long long kDayMs = 86400000LL;

// With `error` given, a null store is an expected outcome and the reason is handed back. Without
// it a null store is recorded as a failure, but the test goes on, so callers still need their own
// ASSERT_NE before using the pointer. 0 for either limit means that limit retires nothing.
std::unique_ptr<meta::game_store> OpenStore(const std::string& path, int keepDays = 0, long long keepGames = 0,
                                            std::string* error = nullptr) {
  meta::history_settings s;
  s.path = path;
  s.keepDays = keepDays;
  s.keepGames = keepGames;
  std::string why;
  std::unique_ptr<meta::game_store> store = meta::game_store::Open(s, why);
  if (error != nullptr) *error = why;
  else EXPECT_NE(store, nullptr) << why;
  return store;
}

// The nicknames a player can type, among them every character a URL or a
// query treats apart, quotes, UTF-8 (composed and decomposed: different
// bytes, different players), SQL's LIKE wildcards, case, a trailing space,
// a prefix of another, and the longest a game server takes (19 bytes).
const std::vector<std::string> kHostileNicks = {
    "a/b",  "q?x=1", "#frag", "100%",           "%41",          "a&b=c",         "\"quoted\"",
    "it's", "Ab",    "ab",    "ab ",            "abc",          "a_b",           "a%b",
    "<b>",  "back\\slash", "\xc3\xa9t\xc3\xa9", "e\xcc\x81t\xc3\xa9", "\xc3\x96l\xc3\xa7\xc3\xbc\xe2\x98\x85",
    "nineteen-bytes-nick"};

TEST(GameStore, LatestPagesNewestFirstAndFindsANicknameByteForByte) {
  ASSERT_EQ(kHostileNicks.back().size(), 19u);
  temp_folder folder;
  auto store = OpenStore(folder.File("games.db"));
  ASSERT_NE(store, nullptr);
  const int n = static_cast<int>(kHostileNicks.size());
  std::map<std::string, std::vector<long long>> idsOf;  // oldest first
  std::vector<long long> all;
  for (int i = 0; i < 3 * n; ++i) {
    const std::string& a = kHostileNicks[i % n];
    // Steps through the list by 7 so that partners vary: with 20 nicknames, game 0 pairs index 0
    // with 3 and game 1 pairs index 1 with 10. As 7 and 20 share no factor, each nickname takes
    // each seat three times in the 60 games.
    const std::string& b = kHostileNicks[(i * 7 + 3) % n];
    // A game against oneself would push the same id twice into one list of `idsOf`. With 20
    // nicknames the indices differ by 6i + 3, which is odd and so never a multiple of 20; the
    // guard matters once the list changes length.
    if (a == b) continue;
    meta::game_record r = Game(a, b, i % 3 - 1, kNow + i * 1000);
    // Ends in a control byte and a byte that never occurs in UTF-8, so storing has to succeed on
    // text that is not well formed.
    r.description = "desc \"" + a + "\" \x01\xff";
    auto stored = Add(*store, r);
    ASSERT_GT(stored.first, 0) << stored.second;
    idsOf[a].push_back(stored.first);
    idsOf[b].push_back(stored.first);
    all.push_back(stored.first);
  }
  // Every game, newest first, in pages of 7 with "more" on all but the last.
  std::vector<meta::game_summary> listed = AllGames(*store, "");
  ASSERT_EQ(listed.size(), all.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].id, all[all.size() - 1 - i]);
  meta::game_page first = Latest(*store, 0, 7, "");
  EXPECT_TRUE(first.more);
  // The id passed is an exclusive upper bound: below all[7] lie all[0] to all[6], exactly one full
  // page. A page that is full must not claim more on that ground alone.
  EXPECT_FALSE(Latest(*store, all[7], 7, "").more) << "the page of the 7 oldest is the last";
  EXPECT_EQ(Latest(*store, all[0], 7, "").games.size(), 0u);

  for (const std::string& nick : kHostileNicks) {
    SCOPED_TRACE(nick);
    // Each nickname has 6 games here, more than the 4 asked for at a time, so the list is complete
    // only if paging also works with a nickname given.
    std::vector<meta::game_summary> games = AllGames(*store, nick, 4);
    const std::vector<long long>& expected = idsOf[nick];
    ASSERT_EQ(games.size(), expected.size());
    for (size_t i = 0; i < games.size(); ++i) {
      EXPECT_EQ(games[i].id, expected[expected.size() - 1 - i]);
      EXPECT_TRUE(games[i].nicks[0] == nick || games[i].nicks[1] == nick);
    }
  }
  // Near misses that must find nothing: another case of "ab", mere prefixes, the bare LIKE
  // wildcards, the first character of a stored UTF-8 nickname, and the longest nickname less its
  // last byte.
  for (const char* stranger : {"AB", "a", "b", "%", "_", "\xc3\xa9", "nineteen-bytes-nic"})
    EXPECT_EQ(Latest(*store, 0, 10, stranger).games.size(), 0u) << stranger;
}

TEST(GameStore, SummaryComesBackAsStored) {
  temp_folder folder;
  auto store = OpenStore(folder.File("games.db"));
  ASSERT_NE(store, nullptr);
  // The doubled backslash makes this the four plain characters \x00, not a NUL byte, so text that
  // looks like an escape must come back undecoded.
  meta::game_record r = Game("left\\x00", "right \xe2\x98\x85", 1, kNow);
  r.address = "203.0.113.7:8550";
  // The length is given because the text holds a NUL after "lig": built from the pointer alone,
  // the string would stop at 3 bytes instead of 13.
  r.description = std::string("lig\0ue \"<i>\"\n", 13);
  r.joined = true;
  r.joinedAt = "1:23";
  r.how = "time-up";
  r.scores[0] = 17;
  r.scores[1] = 42;
  r.lines[0] = 5;
  r.lines[1] = 9;
  r.durationMs = 83456;
  // Only seat 1 is set, so the checks below also show that the two seats' levels are not swapped
  // or shared.
  r.botLevel[1] = 3;
  auto stored = Add(*store, r);
  ASSERT_GT(stored.first, 0) << stored.second;
  found_game g = GameOf(*store, stored.first);
  ASSERT_TRUE(g.found);
  const meta::game_summary& s = g.summary;
  EXPECT_EQ(s.id, stored.first);
  EXPECT_EQ(s.address, r.address);
  EXPECT_EQ(s.description, r.description);
  EXPECT_EQ(s.startedUnixMs, r.startedUnixMs);
  EXPECT_EQ(s.endedUnixMs, r.endedUnixMs);
  EXPECT_EQ(s.nicks[0], r.nicks[0]);
  EXPECT_EQ(s.nicks[1], r.nicks[1]);
  EXPECT_EQ(s.winner, 1);
  EXPECT_EQ(s.how, "time-up");
  EXPECT_EQ(s.scores[0], 17);
  EXPECT_EQ(s.scores[1], 42);
  EXPECT_EQ(s.lines[0], 5);
  EXPECT_EQ(s.lines[1], 9);
  EXPECT_EQ(s.durationMs, 83456);
  EXPECT_TRUE(s.joined);
  EXPECT_EQ(s.joinedAt, "1:23");
  EXPECT_EQ(s.botLevel[0], 0);
  EXPECT_EQ(s.botLevel[1], 3);
  // The listing is asked as well as the single game, so a description cut at its NUL would show in
  // either way of reading.
  meta::game_page page = Latest(*store, 0, 5, "");
  ASSERT_EQ(page.games.size(), 1u);
  EXPECT_EQ(page.games[0].description, r.description);
  // An id just past the only one stored and a negative id are both answered as not found.
  EXPECT_FALSE(GameOf(*store, stored.first + 1).found);
  EXPECT_FALSE(GameOf(*store, -5).found);
}

TEST(GameStore, RecordingComesBackByteForBytePackedOrNot) {
  std::mt19937 random(7);
  // 256 bytes without a single repetition leave zlib nothing to save, so this log has to be kept
  // as it is.
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  struct log_case {
    const char* what;
    std::string log;
    bool packed;  // zlib saves bytes on it
  };
  const log_case cases[] = {
      {"a recording of three minutes", RecordingLike(random, 180), true},
      {"a short one, which zlib would make longer", "tessarin-recording 1\nend 0 cut\n", false},
      {"every byte value, once", everyByte, false},
      {"empty", "", false},
  };
  temp_folder folder;
  auto store = OpenStore(folder.File("games.db"));
  ASSERT_NE(store, nullptr);
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.what);
    meta::game_record r = Game("a", "b", 0, kNow);
    r.log = c.log;
    auto stored = Add(*store, r);
    ASSERT_GT(stored.first, 0) << stored.second;
    found_game g = GameOf(*store, stored.first);
    ASSERT_TRUE(g.found);
    EXPECT_TRUE(g.log == c.log) << g.log.size() << " bytes back, " << c.log.size() << " stored";
    // Looks at the file directly while the store is open, since the store's own answer is the
    // unpacked log and does not tell how it was kept.
    raw_file file(folder.File("games.db"));
    std::string id = std::to_string(stored.first);
    EXPECT_EQ(file.Number("SELECT zlib FROM recordings WHERE game_id = " + id), c.packed ? 1 : 0);
    long long bytes = file.Number("SELECT stored_bytes FROM games WHERE id = " + id);
    // Multiplying instead of dividing avoids rounding: a log of 9000 bytes has to take fewer than
    // 3000.
    if (c.packed) EXPECT_LT(bytes * 3, static_cast<long long>(c.log.size())) << "a third at most";
    else EXPECT_EQ(bytes, static_cast<long long>(c.log.size()));
  }
  // One count for each of the four cases, the empty log included: a game without a recording still
  // counts as recorded.
  meta::store_metrics m = store->Metrics();
  EXPECT_EQ(m.recorded, 4);
  EXPECT_EQ(m.bytes, FileBytes(folder.File("games.db")));
  EXPECT_GT(m.writeLatencyUsLast, 0);
  EXPECT_GE(m.writeLatencyUsMax, m.writeLatencyUsLast);
  EXPECT_FALSE(m.paused);
}

// Games among a few nicknames, against bots of two levels now and then, a
// seat that changed hands, games left unfinished; the summaries are checked
// against the games kept after every step.
TEST(GameStore, PlayerSummaryFollowsStoresAndDeletions) {
  temp_folder folder;
  auto store = OpenStore(folder.File("games.db"));
  ASSERT_NE(store, nullptr);
  event_lines events;
  store->SetEvents(events.Sink());
  const std::vector<std::string> nicks = {"anna", "Bo/b", "c%20", "d\xc3\xa9", "anna "};
  std::mt19937 random(11);
  for (int i = 0; i < 60; ++i) {
    int a = random() % nicks.size(), b = random() % nicks.size();
    // Moves on to the next nickname when both draws agree, wrapping at the end: with a and b both
    // 4, b becomes 0.
    if (a == b) b = (b + 1) % nicks.size();
    meta::game_record r = Game(nicks[a], nicks[b], static_cast<int>(random() % 3) - 1, kNow + i * 60000);
    // Every fourth game gets a bot in seat 1, of level 1 or 5: the draw is 0 or 1, times 4, plus
    // 1.
    if (i % 4 == 0) r.botLevel[1] = 1 + static_cast<int>(random() % 2) * 4;
    // Applies to i = 0, 9, 18, 27, 36, 45 and 54, seven games. The name goes in front of the
    // holders and is in neither seat's final nickname, so only a search through the holders can
    // find it later.
    if (i % 9 == 0) r.holders.insert(r.holders.begin(), {0, "earlier holder", 0});
    ASSERT_GT(Add(*store, r).first, 0);
  }
  // Recomputes each summary from the games still listed and compares it with the one the store
  // keeps. The list arrives newest first and is turned round, because the expected summary is
  // built from the oldest game on; the callers get it in that order too. A nickname with no games
  // left must have no summary.
  auto checkAll = [&](const std::string& step) {
    std::vector<meta::game_summary> kept = AllGames(*store, "", 50);
    std::reverse(kept.begin(), kept.end());
    for (const std::string& nick : nicks) {
      meta::player_summary expected = SummaryFromGames(kept, nick);
      auto got = PlayerOf(*store, nick);
      EXPECT_EQ(got.first, expected.games > 0) << step << ": " << nick;
      if (got.first) ExpectSameSummary(expected, got.second, step + ": " + nick);
    }
    return kept;
  };
  std::vector<meta::game_summary> kept = checkAll("after storing");
  auto anna = PlayerOf(*store, "anna").second;
  // Makes sure the comparison above had bots and results to compare, rather than agreeing on empty
  // summaries.
  EXPECT_GT(anna.botLevels.size(), 0u);
  EXPECT_GT(anna.wins + anna.losses + anna.unfinished, 0);

  // The oldest, the newest and one between: the first and last move.
  for (size_t at : {size_t(0), kept.size() - 1, kept.size() / 2}) EXPECT_TRUE(ForgetGame(*store, kept[at].id));
  // `kept` still holds the list from before the deletions, so its first id is one that has just
  // been removed.
  EXPECT_FALSE(ForgetGame(*store, kept[0].id)) << "deleted already";
  EXPECT_FALSE(ForgetGame(*store, 999999));
  kept = checkAll("after three games deleted");

  // Every game of a nickname, including those where it held a seat only
  // for a while: nothing of it stays, in its own summary or another's.
  EXPECT_EQ(ForgetNick(*store, "earlier holder"), 7 - 1) << "the 7 games it held a seat in, less one deleted above";
  // Counted only now, because the games just removed for "earlier holder" may have had this
  // nickname in a seat; a count taken before would be too high.
  long long withBob = static_cast<long long>(AllGames(*store, "Bo/b").size());
  EXPECT_GT(withBob, 0);
  EXPECT_EQ(ForgetNick(*store, "Bo/b"), withBob);
  EXPECT_FALSE(PlayerOf(*store, "Bo/b").first);
  EXPECT_EQ(AllGames(*store, "Bo/b").size(), 0u);
  for (const std::string& nick : nicks)
    for (const auto& o : PlayerOf(*store, nick).second.opponents) EXPECT_NE(o.nick, "Bo/b") << nick;
  checkAll("after two nicknames forgotten");
  EXPECT_EQ(ForgetNick(*store, "nobody"), 0);
  // Three games by id, six for "earlier holder" and those of "Bo/b". The attempts that found
  // nothing add nothing to the count.
  EXPECT_EQ(store->Metrics().deleted, 3 + 6 + withBob);
  // One line per game stored and deleted, none naming a nickname: the
  // operator's log is kept by other rules than the history.
  EXPECT_EQ(events.Count(" recorded: 127.0.0.1:5555, 61.2 s, "), 60);
  EXPECT_EQ(events.Count(" deleted"), 3 + 3);
  EXPECT_EQ(events.Count("6 games of a nickname deleted"), 1);
  EXPECT_EQ(events.Count("Bo/b") + events.Count("anna") + events.Count("earlier holder"), 0);
}

// Makes a folder read-only under the store: as root (whom file modes do
// not stop), in a mount namespace of this thread's own, through a bind
// mount made read-only; otherwise through the modes of the folder and its
// files. Undone by Undo or at the end. The kernel ignores the mounts' source
// and type here; "none" rather than a null pointer keeps memcheck quiet.
class read_only_place {
 public:
  explicit read_only_place(const std::string& folder) : folder_(folder) {
    // Both ways leave `made_` false and a reason in `why_` when they cannot be set up, so a caller
    // has to ask Made() before relying on the folder being read-only.
    if (geteuid() == 0) {
      if (!PrivateMounts(why_)) return;
      // Two steps, because the kernel ignores the read-only flag on the call that creates a bind
      // mount. The remount with MS_BIND then changes this mount alone, not the file system under
      // it.
      if (mount(folder.c_str(), folder.c_str(), "none", MS_BIND, nullptr) != 0 ||
          mount("none", folder.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why_ = std::string("cannot mount the folder read-only: ") + strerror(errno);
        return;
      }
      mounted_ = true;
    } else {
      // The file modes stop writing to what exists; the folder's mode stops new files from being
      // made beside it. Reading and listing stay possible with 0444 and 0555.
      for (const auto& f : std::filesystem::directory_iterator(folder)) chmod(f.path().c_str(), 0444);
      chmod(folder.c_str(), 0555);
      moded_ = true;
    }
    made_ = true;
  }
  // Lifts the restriction before the mount goes. MNT_DETACH takes the mount out of the tree even
  // if something in it is still open, where a plain unmount would fail as busy.
  ~read_only_place() {
    Undo();
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  // May run twice, once from the test and once from the destructor. `mounted_` stays set because
  // the bind mount is still there, only writable again, and the destructor needs to know that it
  // has to detach it; `moded_` is cleared as nothing is left to restore.
  void Undo() {
    if (mounted_) mount("none", folder_.c_str(), "none", MS_REMOUNT | MS_BIND, nullptr);
    if (moded_) {
      chmod(folder_.c_str(), 0755);
      for (const auto& f : std::filesystem::directory_iterator(folder_)) chmod(f.path().c_str(), 0644);
      moded_ = false;
    }
  }
  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }

  // This thread, and the threads it starts from now on, in a mount
  // namespace of their own whose mounts stay there.
  static bool PrivateMounts(std::string& why) {
    // The namespace belongs to the calling thread, so this has to come before a store is opened:
    // threads that already run would go on seeing the old mounts.
    if (unshare(CLONE_NEWNS) != 0) {
      why = std::string("cannot make a mount namespace (unshare: ") + strerror(errno) + ")";
      return false;
    }
    // A new namespace starts with copies of the mounts, and those of a shared tree still pass
    // changes on to each other. Without this step a mount made by the test could appear outside
    // it.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("cannot make the mounts private: ") + strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::string folder_, why_;
  bool made_ = false, mounted_ = false, moded_ = false;
};

// Add's answer when the store refuses at once: given before Add returns.
struct at_once {
  bool answered = false;
  long long id = 0;
  std::string error;
};
// Copies the answer as soon as Add returns, without waiting: if the store has not called back by
// then, `answered` is false in the copy. The shared pointer keeps the target alive for a callback
// that comes later.
at_once AddAtOnce(meta::game_store& store, meta::game_record r) {
  auto answer = std::make_shared<at_once>();
  store.Add(std::move(r), [answer](long long id, const std::string& error) {
    answer->answered = true;
    answer->id = id;
    answer->error = error;
  });
  at_once now = *answer;
  return now;
}

TEST(GameStore, RetentionByCountKeepsTheFileWithinABound) {
  temp_folder folder;
  std::mt19937 random(3);
  std::vector<std::string> logs;
  for (int i = 0; i < 10; ++i) logs.push_back(RecordingLike(random, 10 + 5 * i));
  const std::vector<std::string> nicks = {"n0", "n1", "n2", "n3", "n4", "n5"};
  // Depends on `i` alone, so both files below get the same first 150 games. Game 8 seats n2
  // against n4, as (1 + 8 + 1) % 6 is 4. For i = 30 to 35 the formula would pair a nickname with
  // itself, and the next one is taken instead: game 30 is n0 against n1.
  auto gameNumber = [&](int i) {
    meta::game_record r = Game(nicks[i % 6], nicks[(i / 6 + i + 1) % 6 == i % 6 ? (i + 1) % 6 : (i / 6 + i + 1) % 6],
                               i % 3 - 1, kNow + i * 1000LL, logs[i % logs.size()]);
    return r;
  };
  // What 150 games take when nothing is retired: the most the file kept to
  // 50 ever holds (retention runs after every 100 games stored).
  long long bytesOf150 = 0;
  {
    auto unbounded = OpenStore(folder.File("unbounded.db"));
    ASSERT_NE(unbounded, nullptr);
    for (int i = 0; i < 150; ++i) ASSERT_GT(Add(*unbounded, gameNumber(i)).first, 0);
    unbounded->Stop();
    bytesOf150 = FileBytes(folder.File("unbounded.db"));
  }
  const std::string path = folder.File("games.db");
  event_lines events;
  // Added up over two stores, since the first may be stopped before its last retention has run and
  // the second then finishes the work. Together they must retire 500 - 50 = 450.
  long long retired = 0;
  {
    auto store = OpenStore(path, 0, 50);
    ASSERT_NE(store, nullptr);
    store->SetEvents(events.Sink());
    for (int i = 0; i < 500; ++i) {
      ASSERT_GT(Add(*store, gameNumber(i)).first, 0);
      if (i % 100 != 99) continue;
      raw_file file(path);
      // At most the 50 kept plus the 100 that may be stored before retention runs again.
      EXPECT_LE(file.Number("SELECT count(*) FROM games"), 150) << "after game " << i;
      EXPECT_LE(FileBytes(path) * 100, bytesOf150 * 105) << "after game " << i << ": within 5 % of 150 games";
    }
    store->Stop();
    retired += store->Metrics().retired;
  }
  EXPECT_GE(events.Count("games retired: "), 4);
  // Opened again, the store retires what is beyond the limit first.
  auto store = OpenStore(path, 0, 50);
  ASSERT_NE(store, nullptr);
  store->SetEvents(events.Sink());
  std::vector<meta::game_summary> kept = AllGames(*store, "", 50);
  // Retention after opening goes on beside the reads, so the first list may still hold more than
  // 50. Waits in steps of 50 ms, for about 5 seconds at most.
  for (int waited = 0; kept.size() > 50 && waited < 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kept = AllGames(*store, "", 50);
  }
  ASSERT_EQ(kept.size(), 50u);
  // The list is newest first, so its last entry is the oldest one left: of ids 1 to 500, the
  // newest 50 begin at 451.
  EXPECT_EQ(kept.back().id, 451) << "the newest are kept";
  store->Stop();
  retired += store->Metrics().retired;
  EXPECT_EQ(retired, 450);
  raw_file file(path);
  EXPECT_EQ(file.Number("PRAGMA freelist_count"), 0) << "the freed pages went back to the disk";
  EXPECT_LE(FileBytes(path) * 2, bytesOf150) << "50 games take at most half of what 150 take";
  EXPECT_EQ(file.Word("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(file.Word("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(file.Number("PRAGMA auto_vacuum"), 2) << "incremental, chosen when the file was made";
  // Opened without limits, so that this opening retires nothing and the summaries read are those
  // the retention left behind.
  auto again = OpenStore(path, 0, 0);
  ASSERT_NE(again, nullptr);
  std::reverse(kept.begin(), kept.end());
  for (const std::string& nick : nicks) {
    auto got = PlayerOf(*again, nick);
    ASSERT_TRUE(got.first) << nick;
    ExpectSameSummary(SummaryFromGames(kept, nick), got.second, nick);
  }
}

TEST(GameStore, RetentionRetiresTheGamesOlderThanItsDays) {
  temp_folder folder;
  const std::string path = folder.File("games.db");
  // The real clock rather than kNow, as the age of a game is judged against the time at which the
  // test runs.
  long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  {
    // Opened without a limit of days, so the old games are accepted and stay until the store is
    // opened again with one.
    auto store = OpenStore(path);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < 40; ++i) {
      bool old = i % 4 != 3;  // 30 old, 10 recent, mixed
      // About 100 days ago or within the last hour: both are far enough from the limit of 90 days
      // that a slow run cannot move a game across it.
      long long ended = old ? now - 100 * kDayMs + i * 1000 : now - 3600 * 1000 + i;
      // In each four games, the second goes to "only-old" and the rest to "both", the fourth being
      // the recent one. "only-old" thus loses all its 10 games, while "both" loses 20 and keeps
      // 10.
      ASSERT_GT(Add(*store, Game(old && i % 2 ? "only-old" : "both", "other", i % 2, ended)).first, 0);
    }
  }
  event_lines events;
  auto store = OpenStore(path, 90, 0);
  ASSERT_NE(store, nullptr);
  store->SetEvents(events.Sink());
  ASSERT_TRUE(events.WaitFor("30 games retired: 0 beyond the 0 kept, 30 older than 90 days"));
  std::vector<meta::game_summary> kept = AllGames(*store, "");
  ASSERT_EQ(kept.size(), 10u);
  for (const meta::game_summary& g : kept) EXPECT_GT(g.endedUnixMs, now - 90 * kDayMs);
  // A nickname whose games have all been retired has no summary at all, rather than one full of
  // zeros.
  EXPECT_FALSE(PlayerOf(*store, "only-old").first);
  std::reverse(kept.begin(), kept.end());
  for (const char* nick : {"both", "other"}) ExpectSameSummary(SummaryFromGames(kept, nick), PlayerOf(*store, nick).second, nick);
  EXPECT_EQ(store->Metrics().retired, 30);
}

TEST(GameStore, ReadOnlyFileIsToldAndPausedWhileReadsGoOn) {
  temp_folder folder;
  const std::string path = folder.File("games.db");
  std::string log = "tessarin-recording 1\n0 r PING 1\nend 0 cut\n";
  {
    auto store = OpenStore(path);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_GT(Add(*store, Game("ro", "rw", 0, kNow + i, log)).first, 0);
  }
  // Made after the first store has closed, so the games could be written, and before the next one
  // opens, so its threads start inside the same mount namespace.
  read_only_place readOnly(folder.Path());
  if (!readOnly.Made()) GTEST_SKIP() << readOnly.Why();
  event_lines events;
  auto store = OpenStore(path);
  ASSERT_NE(store, nullptr);
  store->SetEvents(events.Sink());
  // A wait of 0 demands that the line is there already when SetEvents returns, though the pause
  // began in Open, before anyone listened.
  EXPECT_TRUE(events.WaitFor("history paused: the database is read-only", 0)) << "told when the events are set";
  meta::store_metrics m = store->Metrics();
  EXPECT_TRUE(m.paused);
  EXPECT_NE(m.pausedWhy.find("read-only"), std::string::npos) << m.pausedWhy;
  at_once refused = AddAtOnce(*store, Game("ro", "rw", 1, kNow + 10));
  EXPECT_TRUE(refused.answered) << "answered before Add returned";
  EXPECT_EQ(refused.id, -1);
  EXPECT_NE(refused.error.find("read-only"), std::string::npos) << refused.error;

  std::vector<meta::game_summary> games = AllGames(*store, "ro");
  ASSERT_EQ(games.size(), 5u);
  EXPECT_EQ(GameOf(*store, games[0].id).log, log);
  EXPECT_EQ(PlayerOf(*store, "ro").second.wins, 5);

  // Writable again: the next game, a minute later (here at once), is stored.
  readOnly.Undo();
  // A paused store refuses games until its retry time has passed; with 0 the very next Add makes
  // the attempt.
  store->SetRetryAfterMs(0);
  auto stored = Add(*store, Game("ro", "rw", 1, kNow + 20));
  EXPECT_GT(stored.first, 0) << stored.second;
  EXPECT_TRUE(events.WaitFor("history resumed"));
  EXPECT_FALSE(store->Metrics().paused);
  // The five from before and the one just added: the refused game was not kept aside to be stored
  // later.
  EXPECT_EQ(AllGames(*store, "").size(), 6u);
  EXPECT_EQ(PlayerOf(*store, "rw").second.wins, 1);
}

TEST(GameStore, NoFileInAReadOnlyFolderIsAnError) {
  temp_folder folder;
  read_only_place readOnly(folder.Path());
  if (!readOnly.Made()) GTEST_SKIP() << readOnly.Why();
  std::string error;
  // Passing `error` makes the null store an expected result. Unlike the test above there is no
  // file to read from, so Open fails instead of starting paused.
  EXPECT_EQ(OpenStore(folder.File("games.db"), 0, 0, &error), nullptr);
  EXPECT_NE(error.find(folder.File("games.db")), std::string::npos) << error;
}

// A small tmpfs of the test's own, in a mount namespace it makes, filled by
// games until the disk refuses one.
TEST(GameStore, FullDiskPausesWithAnEventWhileReadsGoOn) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no tmpfs can be mounted to fill";
  temp_folder folder;
  std::string why;
  // Has to precede both the tmpfs and the store, so that the mount stays private and the store's
  // threads see it.
  if (!read_only_place::PrivateMounts(why)) GTEST_SKIP() << why;
  ASSERT_EQ(mount("tmpfs", folder.Path().c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
  // Declared after `folder` and therefore destroyed before it, so the tmpfs is gone by the time
  // the folder's own destructor runs.
  struct unmount {
    std::string at;
    ~unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmountAtEnd{folder.Path()};
  const std::string filler = folder.File("filler");
  // 256 KiB held in reserve: deleting this file later is what gives the full disk room again. The
  // unnamed stream closes at the end of the statement, so the bytes are written before the store
  // opens.
  std::ofstream(filler) << std::string(256 << 10, 'f');

  std::mt19937 random(5);
  auto noisyLog = [&] {
    // Random letters: zlib keeps three quarters of them, so the disk fills.
    std::string log(30000, ' ');
    // 64 possible characters carry 6 bits in each byte of 8, so 30000 bytes pack to no less than
    // about 22500. The 1792 KiB beside the filler hold some 81 such logs at most, well short of
    // the 200 attempts.
    for (char& c : log) c = static_cast<char>('0' + random() % 64);
    return log;
  };
  std::vector<std::pair<long long, std::string>> stored;
  {
    event_lines events;
    auto store = OpenStore(folder.File("games.db"));
    ASSERT_NE(store, nullptr);
    store->SetEvents(events.Sink());
    std::string failure;
    for (int i = 0; i < 200 && failure.empty(); ++i) {
      std::string log = noisyLog();
      auto added = Add(*store, Game("full", "disk", 0, kNow + i, log));
      if (added.first > 0) stored.push_back({added.first, log});
      else failure = added.second;
    }
    EXPECT_NE(failure.find("the disk is full"), std::string::npos) << failure;
    ASSERT_GT(stored.size(), 10u);
    EXPECT_TRUE(events.WaitFor("history paused: the disk is full"));
    EXPECT_TRUE(store->Metrics().paused);
    at_once refused = AddAtOnce(*store, Game("full", "disk", 0, kNow));
    EXPECT_TRUE(refused.answered && refused.id == -1) << "answered before Add returned";

    std::vector<meta::game_summary> games = AllGames(*store, "full");
    // As many games as were answered with an id: the one that met the full disk left no
    // half-written entry in the list.
    EXPECT_EQ(games.size(), stored.size());
    EXPECT_EQ(GameOf(*store, stored.front().first).log, stored.front().second);
    EXPECT_EQ(GameOf(*store, stored.back().first).log, stored.back().second);
    EXPECT_EQ(PlayerOf(*store, "disk").second.losses, static_cast<long long>(stored.size()));

    // Room again: the next game after the pause is stored.
    unlink(filler.c_str());
    store->SetRetryAfterMs(0);
    auto added = Add(*store, Game("full", "disk", 1, kNow + 500));
    EXPECT_GT(added.first, 0) << added.second;
    EXPECT_TRUE(events.WaitFor("history resumed"));
  }
  raw_file file(folder.File("games.db"));
  EXPECT_EQ(file.Word("PRAGMA integrity_check"), "ok");
  // The one more is the game stored after the filler went; neither the failed nor the refused game
  // is in the file.
  EXPECT_EQ(file.Number("SELECT count(*) FROM games"), static_cast<long long>(stored.size()) + 1);
}

TEST(GameStore, DescriptorsAreTheOnesItHolds) {
  temp_folder folder;
  // Counted as a difference from here, since the test program has descriptors of its own open.
  int before = OpenDescriptors();
  auto store = OpenStore(folder.File("games.db"));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(OpenDescriptors() - before, store->Descriptors());
  ASSERT_GT(Add(*store, Game("a", "b", 0, kNow)).first, 0);
  EXPECT_EQ(AllGames(*store, "a").size(), 1u);
  EXPECT_TRUE(PlayerOf(*store, "b").first);
  // The first game in a new file has id 1.
  EXPECT_TRUE(ForgetGame(*store, 1));
  EXPECT_EQ(OpenDescriptors() - before, store->Descriptors()) << "the same after writes and reads";
  store->Stop();
  EXPECT_EQ(OpenDescriptors(), before);
}

// The writer held up by a lock the test takes: the queue fills, Add answers
// at once beyond it, and reads go on meanwhile.
TEST(GameStore, FullQueueIsAnsweredAtOnceAndReadsDoNotWaitForTheWriter) {
  temp_folder folder;
  const std::string path = folder.File("games.db");
  auto store = OpenStore(path);
  ASSERT_NE(store, nullptr);
  // Gives the read further down something to find while nothing more can be written.
  ASSERT_GT(Add(*store, Game("a", "b", 0, kNow)).first, 0);
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &lock), SQLITE_OK);
  // Takes SQLite's one write lock without changing anything. In WAL mode readers are not held up
  // by it, but the store's writer has to wait until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  struct tally {
    std::mutex mutex;
    std::condition_variable changed;
    int stored = 0, failed = 0;
  };
  // Shared with each callback, so the tally outlives the test body if an answer comes only while
  // the store is closing.
  auto counts = std::make_shared<tally>();
  int refused = 0;
  const int attempts = meta::kStoreQueuedWrites + 10;
  for (int i = 0; i < attempts; ++i) {
    auto answeredNow = std::make_shared<bool>(true);
    // True only while Add is running, which is how the callback tells a refusal on the spot from
    // an answer that comes later. Only the refusal touches `refused`, on the test's own thread and
    // so without the mutex.
    auto duringAdd = std::make_shared<bool>(true);
    store->Add(Game("a", "b", 1, kNow + i), [counts, duringAdd, &refused](long long id, const std::string& error) {
      if (*duringAdd) {
        EXPECT_NE(error.find("queue is full"), std::string::npos) << error;
        ++refused;
        return;
      }
      std::lock_guard<std::mutex> l(counts->mutex);
      (id > 0 ? counts->stored : counts->failed)++;
      counts->changed.notify_all();
    });
    *duringAdd = false;
  }
  // Ten games are beyond the queue's size. If the writer has already taken one out and is waiting
  // for the lock with it, a place is freed and only nine are refused; hence the two bounds.
  EXPECT_GE(refused, attempts - meta::kStoreQueuedWrites - 1);
  EXPECT_LE(refused, attempts - meta::kStoreQueuedWrites);
  EXPECT_EQ(Latest(*store, 0, 10, "").games.size(), 1u) << "read while the writer waits";

  sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  // The mutex is held while the counts are checked and released while waiting, so no answer can
  // slip in unseen between the check and the wait.
  std::unique_lock<std::mutex> l(counts->mutex);
  EXPECT_TRUE(counts->changed.wait_for(l, std::chrono::seconds(20), [&] {
    return counts->stored + counts->failed == attempts - refused;
  }));
  // Each accepted game was stored once the lock was gone: waiting for it cost time, but no game.
  EXPECT_EQ(counts->failed, 0);
}

}  // namespace
