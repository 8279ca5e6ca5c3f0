// The list kept across restarts: written whole, read back through the
// announcement parser, and a damaged file adds nothing.
#include "statefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string TempPath() {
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
    snprintf(hex, sizeof hex, "%02x", c);
    good += hex;
  }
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
  EXPECT_EQ(skipped, 6);
  unlink(path.c_str());
  EXPECT_TRUE(meta::LoadState("/nonexistent/servers.state", 100, &skipped).empty());
}

}  // namespace
