// The list kept across restarts: written whole, read back through the
// announcement parser, and a damaged file adds nothing.
#include "statefile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

namespace {

std::string TempPath() {
  // mkstemp overwrites the Xs in place, so the path must be a writable array. It also creates the
  // file, which keeps the name taken; only the name is needed, so the descriptor is closed, and
  // each test unlinks the file at its end.
  char path[] = "/tmp/statefile_testXXXXXX";
  int fd = mkstemp(path);
  close(fd);
  return path;
}

TEST(StateFile, ListedServersComeBackWithTheirLastAnnouncement) {
  meta::registry list{meta::registry_limits()};
  const std::string descriptions[] = {"Friday league", "<img src=x>\x01\xff\x07", ""};
  uint16_t port = 8550;
  for (const std::string& d : descriptions) {
    meta::announcement a;
    a.version = "1.3.2";
    a.players = 2;
    a.description = d;
    meta::endpoint e;
    e.ip = 0xCB007105;
    e.port = port++;
    list.Announce(e, a, 0);
    list.Answered(e, a, 1, 1, 0);
  }
  meta::endpoint silent;
  silent.ip = 0xCB007106;
  silent.port = 1;
  meta::announcement a;
  a.version = "1";
  list.Announce(silent, a, 0);  // never answered: not kept
  meta::endpoint restored = silent;
  restored.port = 2;
  ASSERT_TRUE(list.Restore(restored, a, 0, 0));  // from the file, not answered yet: kept for the next start

  std::string path = TempPath(), error;
  ASSERT_TRUE(meta::SaveState(path, list, &error)) << error;
  int skipped = -1;
  std::vector<meta::saved_server> saved = meta::LoadState(path, 100, &skipped);
  EXPECT_EQ(skipped, 0);
  ASSERT_EQ(saved.size(), 4u);
  for (const meta::saved_server& s : saved) {
    const meta::entry* e = list.Find(s.source);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info, s.info);
  }
  EXPECT_EQ(meta::LoadState(path, 2, &skipped).size(), 2u) << "never more than the bound";
  EXPECT_EQ(list.Find(silent), nullptr);
  unlink(path.c_str());
}

TEST(StateFile, DamagedLinesAreSkipped) {
  std::string path = TempPath();
  meta::announcement a;
  a.version = "1.3.2";
  std::string good = "";
  for (unsigned char c : meta::FormatAnnouncement(a)) {
    char hex[3];
    // Each byte gives two digits, and hex has room for them and the ending NUL. c is unsigned, so
    // a high byte cannot widen to more digits.
    snprintf(hex, sizeof hex, "%02x", c);
    good += hex;
  }
  // The temporary stream is destroyed, and so flushed and closed, at the end of this statement,
  // before LoadState opens the path.
  std::ofstream(path) << "203.0.113.5 8550 " << good << "\n"
                      << "203.0.113.5 8551 " << good.substr(2) << "\n"   // odd length
                      << "203.0.113.5 0 " << good << "\n"                 // no port
                      << "example.org 8552 " << good << "\n"             // not an address
                      << "203.0.113.5 8553 " << good << " extra\n"
                      << "203.0.113.5 8554 6869\n"                         // not an announcement
                      << std::string(1000, 'x') << "\n"
                      << "203.0.113.5 8555 " << good << "\n";
  int skipped = 0;
  std::vector<meta::saved_server> saved = meta::LoadState(path, 100, &skipped);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].source.port, 8550);
  EXPECT_EQ(saved[1].source.port, 8555);
  // Eight lines were written and only the first and last load: a bad line costs only itself, and
  // the 1000-character one counts once.
  EXPECT_EQ(skipped, 6);
  unlink(path.c_str());
  EXPECT_TRUE(meta::LoadState("/nonexistent/servers.state", 100, &skipped).empty());
}

std::string TempFolder() {
  char path[] = "/tmp/statefile_testXXXXXX";
  return mkdtemp(path);
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string GoodHex() {
  meta::announcement a;
  a.version = "1.3.2";
  std::string hex;
  for (unsigned char c : meta::FormatAnnouncement(a)) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

meta::registry OneSavedServer() {
  meta::registry list{meta::registry_limits()};
  meta::endpoint e;
  e.ip = 0xCB007105;
  e.port = 8550;
  meta::announcement a;
  a.version = "1.3.2";
  list.Restore(e, a, 0, 0);
  return list;
}

// Links planted where the file or a temporary would go are never written
// through: the file is replaced by a new one of its own, mode 0600, and
// nothing else is left in the folder.
TEST(StateFile, PlantedLinksAreLeftAloneAndTheirTargetsUntouched) {
  std::string folder = TempFolder(), path = folder + "/servers.state", error;
  std::string victim = folder + "/victim", other = folder + "/other";
  std::ofstream(victim) << "precious\n";
  std::ofstream(other) << "also precious\n";
  // The name the temporary had before, and the file's own name.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  for (bool durable : {true, false}) {
    ASSERT_TRUE(meta::SaveState(path, OneSavedServer(), &error, durable)) << error;
    EXPECT_EQ(ReadAll(victim), "precious\n");
    EXPECT_EQ(ReadAll(other), "also precious\n");
    struct stat link {};
    ASSERT_EQ(lstat((path + ".new").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the planted link stays a link";
    struct stat file {};
    ASSERT_EQ(lstat(path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"servers.state", "servers.state.new", "victim", "other"}));
    int skipped = -1;
    EXPECT_EQ(meta::LoadState(path, 10, &skipped).size(), 1u);
  }
  for (const std::string& name : Names(folder)) unlink((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

TEST(StateFile, AFailedSaveLeavesNoTemporaryAndAnUnwritableFolderIsToldAtOnce) {
  std::string folder = TempFolder(), error;
  // A folder where the file should be: written, but not renamed over it.
  std::string inTheWay = folder + "/servers.state";
  ASSERT_EQ(mkdir(inTheWay.c_str(), 0700), 0);
  EXPECT_FALSE(meta::SaveState(inTheWay, OneSavedServer(), &error));
  EXPECT_NE(error.find(inTheWay), std::string::npos) << error;
  EXPECT_EQ(Names(folder), std::set<std::string>{"servers.state"}) << "the temporary is removed";

  struct check_case {
    std::string path;
    bool writable;
  };
  const check_case cases[] = {
      {folder + "/other.state", true},
      {"", true},  // no state file: nothing to write
      {folder + "/missing/servers.state", false},
      {inTheWay + "/x/servers.state", false},
  };
  for (const check_case& c : cases) {
    error.clear();
    EXPECT_EQ(meta::CanWriteState(c.path, &error), c.writable) << c.path;
    EXPECT_EQ(error.empty(), c.writable) << error;
    if (!c.writable) {
      EXPECT_EQ(error.rfind(c.path, 0), 0u) << "names the file: " << error;
    }
  }
  EXPECT_EQ(Names(folder), std::set<std::string>{"servers.state"}) << "the check leaves nothing";
  rmdir(inTheWay.c_str());
  rmdir(folder.c_str());
}

// A line longer than any we write is read through and skipped, whatever
// its length, and the lines after it still count; a line is taken byte for
// byte, so that a zero byte cannot cut a bad line down to a good one.
TEST(StateFile, LongAndBrokenLinesAreSkippedAndTheRestRead) {
  std::string path = TempPath(), good = GoodHex();
  std::string line = "203.0.113.5 8550 " + good;
  std::string padded = line + std::string(meta::kLongestStateLine - line.size(), ' ');
  {
    std::ofstream out(path, std::ios::binary);
    out << padded << "\n"                                          // as long as a line may be
        << padded << " \n"                                         // one byte longer
        << std::string(10 << 20, 'a') << "\n"                      // 10 MB
        << "203.0.113.5 8551 " << good << std::string(1, '\0') << "00\n"
        << "203.0.113.5 8552 " << good << "\n"
        << std::string(3 << 20, 'b');                               // no newline at the end
  }
  int skipped = 0;
  std::vector<meta::saved_server> saved = meta::LoadState(path, 100, &skipped);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].source.port, 8550);
  EXPECT_EQ(saved[1].source.port, 8552);
  EXPECT_EQ(skipped, 4);
  unlink(path.c_str());
}

}  // namespace
