// The datagram fuzzers' keywords are the server's: the harnesses read the
// keyword table directly, while the seed maker reads it from the source and
// the fuzzers' dictionary lists it. A keyword added, renamed or moved in the
// table without them would leave the fuzzers guessing, or the seeds sending
// other commands than their names say.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server.h"

namespace {

std::vector<std::string> TableKeywords() {
  std::vector<std::string> keywords;
  for (int i = 0; i < server::kCommandCount; ++i) keywords.push_back(server::kCommands[i].keyword);
  return keywords;
}

// The dictionary's entries that are a word of capital letters, as listed.
std::vector<std::string> DictionaryWords(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line.front() != '"' || line.back() != '"') continue;
    std::string word = line.substr(1, line.size() - 2);
    if (word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos) words.push_back(word);
  }
  return words;
}

}  // namespace

TEST(FuzzKeywords, DictionaryListsEveryKeywordOfTheTableAndNoOther) {
  std::vector<std::string> words = DictionaryWords(TESSARIN_SOURCE_DIR "/fuzz/datagram.dict");
  ASSERT_FALSE(words.empty()) << "fuzz/datagram.dict has no keyword";
  std::vector<std::string> table = TableKeywords();
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), std::set<std::string>(words.begin(), words.end()));
  EXPECT_EQ(table.size(), words.size()) << "a keyword is listed twice";
}

TEST(FuzzKeywords, SeedMakerReadsTheTableInItsOrder) {
  FILE* out = popen("python3 " TESSARIN_SOURCE_DIR "/fuzz/make_seeds.py --keywords 2>&1", "r");
  ASSERT_NE(nullptr, out);
  std::vector<std::string> keywords;
  char line[256];
  while (fgets(line, sizeof line, out) != nullptr) {
    std::string word(line);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
    keywords.push_back(word);
  }
  int status = pclose(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3";
  ASSERT_EQ(0, status);
  EXPECT_EQ(TableKeywords(), keywords);
}
