// The settings record and its key=value file: defaults, every kind of fault
// with its exact line and exit status, and the documented key table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "servconf.h"
#include "serverfixture.h"

namespace {

// One run of the loader with everything it left behind. The path stays here after the file itself
// is deleted, because the loader's messages quote it and the expected text is built from it.
struct loaded {
  int status;
  std::string output;  // what the loader printed
  std::string path;    // the file name it was given
  servconf config;
};

// Reads `text` as a configuration file through the real loader.
loaded Load(const std::string& text) {
  loaded result;
  result.path = WriteTempFile(text);
  char* buffer = nullptr;
  size_t size = 0;
  // The memory stream settles buffer and size only when it is flushed or closed, so fclose has to
  // come before the text is copied. The buffer comes from malloc and stays with the caller, hence
  // the free afterwards.
  FILE* out = open_memstream(&buffer, &size);
  result.status = result.config.read(result.path.c_str(), out);
  fclose(out);
  result.output.assign(buffer, size);
  free(buffer);
  unlink(result.path.c_str());
  return result;
}

// `pattern` with every "@" replaced by the file name the loader was given.
std::string WithName(const std::string& pattern, const std::string& path) {
  std::string text;
  // Wrapping the character in a string gives both arms of the conditional the same type. With the
  // path "/tmp/a", the pattern "@:1: x" becomes "/tmp/a:1: x". A pattern therefore cannot contain
  // a literal "@".
  for (char c : pattern) text += c == '@' ? path : std::string(1, c);
  return text;
}

// The numeric settings by key, as the file names them.
const std::map<std::string, std::function<long long(const servconf&)>> kFields = {
    {"gametime", [](const servconf& c) { return c.gametime; }},
    {"port", [](const servconf& c) { return c.port; }},
    {"contactmetaserver", [](const servconf& c) { return c.contactmetaserver; }},
    {"timeout", [](const servconf& c) { return c.timeout; }},
    {"newblocktime", [](const servconf& c) { return c.newblocktime; }},
    {"noshoottime", [](const servconf& c) { return c.noshoottime; }},
    {"noshootboost", [](const servconf& c) { return c.noshootboost; }},
    {"droptime", [](const servconf& c) { return c.droptime; }},
    {"shoottime", [](const servconf& c) { return c.shootwait; }},
    {"pingtimerate", [](const servconf& c) { return c.pingtimerate; }},
    {"timeupdaterate", [](const servconf& c) { return c.timeupdaterate; }},
    {"lightning", [](const servconf& c) { return c.lightning; }},
    {"dedicated", [](const servconf& c) { return c.dedicated; }},
    {"followers", [](const servconf& c) { return c.followers; }},
};

// The values are written out instead of being compared with a second servconf, so a changed
// default fails here. The -1 for gametime lies outside the 1 to 60 a file may set, which tells an
// unset gametime from a configured one. It also serves as the check for files that set nothing.
void ExpectDefaults(const servconf& c) {
  EXPECT_STREQ("BadConfig", c.infoline);
  EXPECT_EQ(-1, c.gametime);
  EXPECT_EQ(8550, c.port);
  EXPECT_EQ(0, c.contactmetaserver);
  EXPECT_EQ(5000, c.timeout);
  EXPECT_EQ(350, c.newblocktime);
  EXPECT_EQ(3000, c.noshoottime);
  EXPECT_EQ(6000, c.noshootboost);
  EXPECT_EQ(40, c.droptime);
  EXPECT_EQ(150, c.shootwait);
  EXPECT_EQ(500u, c.pingtimerate);
  EXPECT_EQ(300u, c.timeupdaterate);
  EXPECT_EQ(0, c.lightning);
  EXPECT_EQ(0, c.dedicated);
  EXPECT_EQ(0, c.followers);
}

// Cuts this source file's own path at the last "/tests/": "/src/x/tests/servconf_test.cpp" and
// "server.conf" give "/src/x/server.conf". The build must therefore pass the compiler a path with
// a directory in front of tests.
std::string RepositoryFile(const std::string& name) {
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/tests/"));
  return root + "/" + name;
}

}  // namespace

TEST(Settings, ConstructionAndResetGiveTheDefaults) {
  servconf fresh;
  ExpectDefaults(fresh);
  // Each field gets a value that differs from its default, so a field that reset() left out would
  // show. A new setting needs a line here and one in ExpectDefaults.
  servconf changed;
  snprintf(changed.infoline, sizeof changed.infoline, "%s", "other");
  changed.gametime = 7;
  changed.port = 1;
  changed.contactmetaserver = 1;
  changed.timeout = 600;
  changed.newblocktime = 1;
  changed.noshoottime = 501;
  changed.noshootboost = 2;
  changed.droptime = 3;
  changed.shootwait = 400;
  changed.pingtimerate = 4;
  changed.timeupdaterate = 5;
  changed.lightning = 1;
  changed.dedicated = 1;
  changed.followers = 1;
  changed.reset();
  ExpectDefaults(changed);
}

TEST(Settings, SameIgnoresTheCaseOfLettersOnly) {
  EXPECT_TRUE(servconf::same("port", "PORT"));
  EXPECT_TRUE(servconf::same("NoShootBoost", "noshootboost"));
  EXPECT_TRUE(servconf::same("", ""));
  EXPECT_FALSE(servconf::same("port", "ports"));
  EXPECT_FALSE(servconf::same("ports", "port"));
  EXPECT_FALSE(servconf::same("port", ""));
  // Spaces count in this comparison, although the loader takes "po rt=7000" as port. Dropping them
  // is a matter for the reading of keys, not for same().
  EXPECT_FALSE(servconf::same("po rt", "port"));
  // '@' and '`' sit next to the letters but are not letters.
  EXPECT_FALSE(servconf::same("@", "`"));
  // These pairs lie 32 apart, exactly as an upper-case letter and its lower-case form do. A
  // comparison that merely masked out that bit would call them equal.
  EXPECT_FALSE(servconf::same("[", "{"));
}

// Load() always creates the file it reads, so the stream is set up by hand here. A path in a
// directory that does not exist makes the opening fail.
TEST(ConfigFile, MissingFileIsStatusFourWithItsNameAsGiven) {
  servconf config;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  int status = config.read("/tmp/tessarin-no-such-dir/x.conf", out);
  fclose(out);
  std::string output(buffer, size);
  free(buffer);
  EXPECT_EQ(4, status);
  EXPECT_EQ("File /tmp/tessarin-no-such-dir/x.conf not found!\n", output);
}

TEST(ConfigFile, FaultsPrintTheirLineAndEndWithStatusThree) {
  // One character more than the longest accepted line. It is made of '#' to show that a comment
  // gets no exemption from the length limit.
  const std::string long199(199, '#');
  struct example {
    std::string text;
    std::string output;  // "@" stands for the file name
  };
  // Malformed lines and unknown keys give "Error in ...", bad values the key's own range message.
  // An empty or non-numeric value must not pass as 0, which port and followers accept, and 256
  // would become 0 if it were cut to eight bits before the test. shoottime is tested against the
  // droptime in force at its line: 100 fails against 4 * 40 = 160, although the next line lowers
  // droptime to 20.
  const example examples[] = {
      {"# one\n\n# three\nport\t=7000\n", "Error in @ line 4.\n"},  // a tab stays in the key
      {" # note\n", "Error in @ line 1.\n"},                          // not a comment
      {"   \n", "Error in @ line 1.\n"},
      {"port=1\ncolour=red\n", "Error in @ line 2.\n"},
      {"port 7000\n", "Error in @ line 1.\n"},  // no '='
      {"=7000\n", "Error in @ line 1.\n"},      // empty key
      {" = 7000\n", "Error in @ line 1.\n"},    // a key of spaces only
      {"infolines=x\n", "Error in @ line 1.\n"},
      {"# a\n# b\ngametime=0\n", "@:3: gametime must be between 1 and 60\n"},
      {"gametime=61\n", "@:1: gametime must be between 1 and 60\n"},
      {"timeout=5 seconds\n", "@:1: timeout must be between 500 and 30000\n"},
      {"followers=yes\n", "@:1: followers must be either 0 or 1\n"},
      {"followers=256\n", "@:1: followers must be either 0 or 1\n"},
      {"pingtimerate=-1\n", "@:1: pingtimerate must be 1 or above\n"},
      {"pingtimerate=0\n", "@:1: pingtimerate must be 1 or above\n"},
      {"port=\n", "@:1: port must be between 0 and 65535\n"},
      {"port=99999999999\n", "@:1: port must be between 0 and 65535\n"},
      {"port=-1\n", "@:1: port must be between 0 and 65535\n"},
      {"shoottime=100\ndroptime=20\n", "@:1: shoottime must be between 4*droptime and 65535\n"},
      {"shoottime=150\n", "@:1: shoottime must be between 4*droptime and 65535\n"},
      {"port=1\nport=70000\n", "@:2: port must be between 0 and 65535\n"},  // each line is tested
      {"# 1\n# 2\n# 3\n# 4\n# 5\n# 6\n" + long199 + "\n", "Line 7 too long!\n"},
      {"port=1\n" + long199, "Line 2 too long!\n"},  // a last line without its newline
      {"port=1\r\n" + long199 + "\r\n", "Line 2 too long!\n"},
      // The first fault ends the reading: nothing after it is looked at.
      {"gametime=0\ncolour=red\n", "@:1: gametime must be between 1 and 60\n"},
  };
  for (const example& e : examples) {
    loaded result = Load(e.text);
    EXPECT_EQ(3, result.status) << e.text;
    // The name is filled in only now, since the temporary file's path is not known before Load()
    // has run.
    EXPECT_EQ(WithName(e.output, result.path), result.output) << e.text;
  }
}

TEST(ConfigFile, AcceptedFilesSetWhatTheyName) {
  struct example {
    std::string text;
    std::function<void(const servconf&)> check;
  };
  // Longer than infoline can hold: the first 49 characters are kept and the rest is dropped
  // without a fault.
  const std::string infoline60(60, 'i');
  // "infoline=" is 9 characters, and 189 more make 198, the longest line accepted. The cases below
  // end it with "\n" and with "\r\n", so neither line end counts towards the limit.
  const std::string line198 = "infoline=" + std::string(189, 'x');
  const example examples[] = {
      {"", ExpectDefaults},
      {"# only comments\n\n#port=1\n\r\n", ExpectDefaults},
      {"PORT = 7000\n", [](const servconf& c) { EXPECT_EQ(7000, c.port); }},
      {"po rt=7000\n", [](const servconf& c) { EXPECT_EQ(7000, c.port); }},
      {"port=7000 # note\n", [](const servconf& c) { EXPECT_EQ(7000, c.port); }},
      {"port=7000", [](const servconf& c) { EXPECT_EQ(7000, c.port); }},  // no final newline
      {"port=1\nport=2\n", [](const servconf& c) { EXPECT_EQ(2, c.port); }},
      {"gametime=5 minutes\n", [](const servconf& c) { EXPECT_EQ(5, c.gametime); }},
      {"pingtimerate=1\n", [](const servconf& c) { EXPECT_EQ(1u, c.pingtimerate); }},
      {"droptime=20\nshoottime=100\n",
       [](const servconf& c) {
         // The order of the two lines matters: with droptime already 20 the lower limit for
         // shoottime is 80, so 100 passes. The other way round it is refused.
         EXPECT_EQ(20, c.droptime);
         EXPECT_EQ(100, c.shootwait);
       }},
      {"infoline=   Friday league  \n",
       [](const servconf& c) { EXPECT_STREQ("Friday league  ", c.infoline); }},
      {"InfoLine=a=b # c\n", [](const servconf& c) { EXPECT_STREQ("a=b # c", c.infoline); }},
      {"infoline=\n", [](const servconf& c) { EXPECT_STREQ("", c.infoline); }},
      {"infoline=" + infoline60 + "\n",
       [&](const servconf& c) { EXPECT_EQ(infoline60.substr(0, 49), c.infoline); }},
      {"infoline=tab\tinside\n", [](const servconf& c) { EXPECT_STREQ("tab\tinside", c.infoline); }},
      // Carriage-return line ends read like newlines and leave nothing behind.
      {"infoline=Friday\r\n\r\nport=7000\r\ngametime=5\r\n",
       [](const servconf& c) {
         // The file has a line holding only "\r\n", which must read as an empty line. A line of
         // spaces, by contrast, is a fault.
         EXPECT_STREQ("Friday", c.infoline);
         EXPECT_EQ(7000, c.port);
         EXPECT_EQ(5, c.gametime);
       }},
      {line198 + "\n", [&](const servconf& c) { EXPECT_EQ(std::string(189, 'x').substr(0, 49), c.infoline); }},
      {line198 + "\r\n", [&](const servconf& c) { EXPECT_EQ(std::string(49, 'x'), c.infoline); }},
      {"# " + std::string(196, 'c') + "\nport=9\n", [](const servconf& c) { EXPECT_EQ(9, c.port); }},
  };
  for (const example& e : examples) {
    loaded result = Load(e.text);
    EXPECT_EQ(0, result.status) << e.text;
    // An accepted file prints nothing, so any output at all is a failure even when the status is
    // 0.
    EXPECT_EQ("", result.output) << e.text;
    e.check(result.config);
  }
}

// Each numeric key: its lowest and highest accepted values are stored as read,
// one beyond either end is refused with that key's message.
TEST(ConfigFile, EveryKeyAcceptsItsRangeAndRefusesJustBeyondIt) {
  struct range {
    const char* key;
    long long lowest;
    long long highest;  // INT_MAX: no upper limit
    const char* message;
  };
  // The limits for shoottime and droptime belong together. 160 is four times the default droptime
  // of 40, which applies because each file here sets a single key. 16383 is the largest droptime
  // that leaves shoottime a legal value: 4 * 16383 = 65532 fits under 65535, while 4 * 16384 =
  // 65536 does not.
  const range ranges[] = {
      {"gametime", 1, 60, "gametime must be between 1 and 60"},
      {"port", 0, 65535, "port must be between 0 and 65535"},
      {"contactmetaserver", 0, 1, "contactmetaserver must be either 0 or 1"},
      {"newblocktime", 0, 6000, "newblocktime must be between 0 and 6000"},
      {"timeout", 500, 30000, "timeout must be between 500 and 30000"},
      {"noshoottime", 500, 60000, "noshoottime must be between 500 and 60000"},
      {"noshootboost", 1, INT_MAX, "noshootboost must be 1 or above"},
      {"droptime", 1, 16383, "droptime must be between 1 and 16383"},
      {"shoottime", 160, 65535, "shoottime must be between 4*droptime and 65535"},
      {"pingtimerate", 1, INT_MAX, "pingtimerate must be 1 or above"},
      {"timeupdaterate", 1, INT_MAX, "timeupdaterate must be 1 or above"},
      {"lightning", 0, 1, "lightning must be either 0 or 1"},
      {"dedicated", 0, 1, "dedicated must be either 0 or 1"},
      {"followers", 0, 1, "followers must be either 0 or 1"},
  };
  for (const range& r : ranges) {
    for (long long good : {r.lowest, r.highest}) {
      loaded result = Load(std::string(r.key) + "=" + std::to_string(good) + "\n");
      EXPECT_EQ(0, result.status) << r.key << "=" << good << ": " << result.output;
      // Reading back through kFields also catches a value that was stored in another key's field.
      EXPECT_EQ(good, kFields.at(r.key)(result.config)) << r.key;
    }
    std::vector<long long> bad = {r.lowest - 1};
    // INT_MAX marks a key without an upper limit, so there is no value just beyond it to try.
    if (r.highest != INT_MAX) bad.push_back(r.highest + 1);
    for (long long value : bad) {
      loaded result = Load("# first\n" + std::string(r.key) + "=" + std::to_string(value) + "\n");
      EXPECT_EQ(3, result.status) << r.key << "=" << value;
      EXPECT_EQ(result.path + ":2: " + r.message + "\n", result.output) << r.key << "=" << value;
    }
  }
}

TEST(ConfigFile, ShippedFileIsAcceptedAndNamesEveryKey) {
  std::string path = RepositoryFile("server.conf");
  servconf config;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  int status = config.read(path.c_str(), out);
  fclose(out);
  std::string output(buffer, size);
  free(buffer);
  EXPECT_EQ(0, status) << output;
  // Compares the final values, because the loader tests shoottime against droptime as it stands
  // when the shoottime line is read.
  EXPECT_GE(config.shootwait, 4 * config.droptime);
  // The default is -1, so this holds only if the file sets gametime.
  EXPECT_GE(config.gametime, 1);

  std::ifstream file(path);
  std::map<std::string, int> named;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string key;
    // Normalises the key as the loader does, without spaces and in lower case. The cast matters
    // because tolower is undefined for negative char values.
    for (char c : line.substr(0, line.find('=')))
      if (c != ' ') key += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ++named[key];
  }
  std::vector<std::string> keys = {"infoline"};
  for (const auto& field : kFields) keys.push_back(field.first);
  // Looking up an absent key inserts it with a count of 0, so a missing key fails here, as does
  // one named twice. The size comparison that follows then catches names outside the list.
  for (const std::string& key : keys) EXPECT_EQ(1, named[key]) << key;
  EXPECT_EQ(keys.size(), named.size());
}

// The operators' guide's configuration table documents every key with the
// default and the range the loader really applies.
TEST(ConfigFile, DocumentedKeyTableMatchesTheLoader) {
  std::ifstream guide(RepositoryFile("docs/operators.md"));
  ASSERT_TRUE(guide.good());
  std::map<std::string, std::vector<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(guide, line);) {
    // rfind with position 0 is a prefix test. Rows are collected only after this exact heading,
    // and the first line that does not start with a bar ends the table, so other tables in the
    // guide are not read.
    if (line.rfind("| key | default | accepted |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    // Dropping the leading bar makes the key cell 0, the default cell 1 and the range cell 2. The
    // closing bar adds no empty cell, since getline finds nothing after it.
    std::stringstream cellStream(line.substr(1));
    for (std::string cell; std::getline(cellStream, cell, '|');) {
      size_t first = cell.find_first_not_of(' ');
      size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    ASSERT_GE(cells.size(), 3u) << line;
    rows[cells[0]] = cells;
  }
  // The extra row is infoline, which is text and so has no entry in kFields. A heading that was
  // not found leaves rows empty and stops the test here.
  ASSERT_EQ(kFields.size() + 1, rows.size()) << "one row per key";

  servconf defaults;
  ASSERT_TRUE(rows.count("infoline"));
  EXPECT_EQ(defaults.infoline, rows["infoline"][1]);
  for (const auto& field : kFields) {
    const std::string& key = field.first;
    ASSERT_TRUE(rows.count(key)) << key << " is missing from docs/operators.md";
    const std::vector<std::string>& row = rows[key];
    EXPECT_EQ(std::to_string(field.second(defaults)), row[1]) << key << " default";

    // The accepted column: "a..b", "0, 1", "N and above" or "4 × droptime..b".
    const std::string& accepted = row[2];
    // An upper limit of INT_MAX stands for "no limit" and remains in force for the "and above"
    // form, which names only a lowest value.
    long long lowest, highest = INT_MAX;
    size_t dots = accepted.find("..");
    if (accepted == "0, 1") {
      lowest = 0;
      highest = 1;
    } else if (accepted.find("and above") != std::string::npos) {
      lowest = std::stoll(accepted);
    } else if (dots != std::string::npos) {
      std::string low = accepted.substr(0, dots);
      // The word has to be looked for first: stoll would read "4 × droptime" as plain 4. With the
      // default droptime of 40 the lower limit is 160.
      lowest = low.find("droptime") != std::string::npos ? 4LL * defaults.droptime : std::stoll(low);
      highest = std::stoll(accepted.substr(dots + 2));
    } else {
      ADD_FAILURE() << key << ": unreadable range '" << accepted << "'";
      // lowest has no value on this path, so the probes below must be skipped. The failure is
      // recorded and the remaining keys are still examined.
      continue;
    }
    // Asks the real loader, with the key alone in its file, so a limit that depends on droptime is
    // judged with the default.
    auto accepts = [&](long long n) {
      return Load(key + "=" + std::to_string(n) + "\n").status == 0;
    };
    EXPECT_TRUE(accepts(lowest)) << key << " " << accepted;
    EXPECT_FALSE(accepts(lowest - 1)) << key << " " << accepted;
    EXPECT_TRUE(accepts(highest)) << key << " " << accepted;
    if (highest != INT_MAX) {
      EXPECT_FALSE(accepts(highest + 1)) << key << " " << accepted;
    }
  }
}
