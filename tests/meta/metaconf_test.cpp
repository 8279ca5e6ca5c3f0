// The metaserver's configuration file: the game server's rules and messages,
// with the metaserver's own keys.
#include "metaconf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What one run of the reader leaves behind: its return value, everything it printed, and the
// settings. The config is held by value, so each Load starts from a freshly constructed metaconf
// and no case inherits keys from another.
struct loaded {
  int status;
  std::string output;
  meta::metaconf config;
};

// Reads in chunks until fread returns 0. A file that can't be opened gives an empty string rather
// than a failure, so the key search in the sample test would then fail for each key it looks up.
std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  fclose(file);
  return text;
}

// Read takes a path, so the text goes through a real temporary file. The checks here are EXPECT
// rather than ASSERT because a fatal gtest assertion does a bare return, which does not compile in
// a function that returns a value.
loaded Load(const std::string& text) {
  // Must be a writable array, not a pointer to a literal: mkstemp replaces the six X's in place,
  // and the same array then serves as the name to read, to mask in the output and to unlink.
  char path[] = "/tmp/metaconf_testXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Written by length, so the bytes reach the reader exactly as given, including \r\n endings. The
  // cast matches the signed type that write returns.
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  loaded result;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  result.status = result.config.Read(path, out);
  // The stream has to be closed before buffer and size are used, since open_memstream only
  // guarantees them after a flush or close. The memory then belongs to the caller, hence the free
  // once it is copied.
  fclose(out);
  result.output.assign(buffer, size);
  free(buffer);
  // Messages name the file; the tests compare them without its temporary name.
  for (size_t at; (at = result.output.find(path)) != std::string::npos;) result.output.replace(at, strlen(path), "F");
  unlink(path);
  return result;
}

// The input still has three lines, a comment, an empty one and a bare \r\n, so this also shows
// that such lines are accepted without a message. A changed default must be changed here and in
// the sample meta.conf, which a later test compares with the defaults.
TEST(MetaConf, DefaultsWhenTheFileSetsNothing) {
  loaded l = Load("# only a comment\n\n\r\n");
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.config.port, 8855);
  EXPECT_EQ(l.config.httpport, 8855);
  EXPECT_EQ(l.config.listen, 0u);
  EXPECT_EQ(l.config.publicaddress, 0u);
  EXPECT_EQ(l.config.pinginterval, 2000);
  EXPECT_EQ(l.config.unlistafter, 30000);
  EXPECT_EQ(l.config.unverified, 0);
  EXPECT_EQ(l.config.maxentries, 10000);
  EXPECT_EQ(l.config.entriesperaddress, 256);
  EXPECT_EQ(l.config.maxunconfirmed, 1000);
  EXPECT_EQ(l.config.unconfirmedpingrate, 100);
  EXPECT_EQ(l.config.announcerate, 5);
  EXPECT_EQ(l.config.maxconnections, 2000);
  EXPECT_EQ(l.config.connectionsperaddress, 16);
  EXPECT_EQ(l.config.connectionsperprefix, 64);
  EXPECT_EQ(l.config.maxseats, 200);
  EXPECT_EQ(l.config.followsperaddress, 4);
  EXPECT_EQ(l.config.sitename, "");
  EXPECT_EQ(l.config.maxbots, 20);
  EXPECT_TRUE(l.config.botservers.empty());
  EXPECT_FALSE(l.config.botserversall);
  EXPECT_EQ(l.config.maxheader, 8192);
  EXPECT_EQ(l.config.requesttimeout, 10);
  EXPECT_EQ(l.config.idletimeout, 60);
}

// Each line varies the spelling: upper case in keys, spaces inside a key ("http port" sets
// httpport), spaces around the equals sign and after the value, a trailing comment, a \r\n ending.
// Lists are accepted here with a comma and a space between addresses.
TEST(MetaConf, ReadsKeysByTheServersRules) {
  loaded l = Load(
      "PORT = 7000\n"
      "http port=8080 # the web side\r\n"
      "Listen=127.0.0.1\n"
      "publicaddress = 198.51.100.7  \n"
      "metricsfrom=192.0.2.7, 192.0.2.8\n"
      "pinginterval=250\n"
      "unlist after=1000\n"
      "Unverified=1\n"
      "statefile = /var/lib/x/servers.state\n"
      "site name = Play.example.org\n"
      "max bots = 3\n"
      "botservers = 192.0.2.7, 198.51.100.9\n");
  // Fatal, with the reader's own message attached: once the file is refused, the comparisons below
  // would only add noise.
  ASSERT_EQ(l.status, 0) << l.output;
  EXPECT_EQ(l.config.port, 7000);
  EXPECT_EQ(l.config.httpport, 8080);
  EXPECT_EQ(l.config.listen, 0x7F000001u);
  EXPECT_EQ(l.config.publicaddress, 0xC6336407u);
  // The size is asserted before indexing, because reading element 1 of a shorter vector is
  // undefined behaviour.
  ASSERT_EQ(l.config.metricsfrom.size(), 2u);
  EXPECT_EQ(l.config.metricsfrom[1], 0xC0000208u);
  EXPECT_EQ(l.config.pinginterval, 250);
  EXPECT_EQ(l.config.unlistafter, 1000);
  EXPECT_EQ(l.config.unverified, 1);
  EXPECT_EQ(l.config.statefile, "/var/lib/x/servers.state");
  // Case is ignored in keys but kept in this value: the capital P survives.
  EXPECT_EQ(l.config.sitename, "Play.example.org");
  EXPECT_EQ(l.config.maxbots, 3);
  ASSERT_EQ(l.config.botservers.size(), 2u);
  EXPECT_EQ(l.config.botservers[0], 0xC0000207u);
  EXPECT_FALSE(l.config.botserversall);
}

// The word all is matched in any case and sets a flag of its own. An empty value is valid and
// clears that flag again, leaving an empty list.
TEST(MetaConf, BotServersAreAddressesOrAll) {
  loaded all = Load("botservers=ALL\n");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_TRUE(all.config.botserversall);
  // A later line replaces an earlier one, as for every key.
  loaded back = Load("botservers=all\nbotservers=\n");
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_FALSE(back.config.botserversall);
  EXPECT_TRUE(back.config.botservers.empty());
}

// The history: off unless a file is named or the service has a state
// directory; a path may hold spaces.
TEST(MetaConf, HistorySettingsAndWhereTheDatabaseGoes) {
  // HistoryPath depends on the environment as well as the file, so a variable inherited from the
  // shell or a service would spoil the empty result expected below.
  unsetenv("STATE_DIRECTORY");
  loaded none = Load("");
  ASSERT_EQ(none.status, 0) << none.output;
  EXPECT_EQ(none.config.HistoryPath(), "");
  EXPECT_EQ(none.config.recordall, 0);
  EXPECT_EQ(none.config.maxrecorded, 50);
  EXPECT_EQ(none.config.recordchat, 0);
  EXPECT_EQ(none.config.historydays, 90);
  EXPECT_EQ(none.config.historygames, 100000);
  // The variable may hold several directories separated by colons. The first one is used, with
  // history.sqlite appended, and /other plays no part.
  setenv("STATE_DIRECTORY", "/var/lib/tessarin-meta:/other", 1);
  EXPECT_EQ(Load("").config.HistoryPath(), "/var/lib/tessarin-meta/history.sqlite");
  loaded named = Load("historyfile=/srv/my games.sqlite\nrecordall=1\nmaxrecorded=7\nnorecord=192.0.2.1 192.0.2.2\n"
                      "recordchat=1\nhistorydays=30\nhistorygames=500\n");
  // Cleared before the next ASSERT, which can leave the test early; the variable is process-wide
  // and would otherwise leak into later tests.
  unsetenv("STATE_DIRECTORY");
  ASSERT_EQ(named.status, 0) << named.output;
  EXPECT_EQ(named.config.HistoryPath(), "/srv/my games.sqlite");
  EXPECT_EQ(named.config.recordall, 1);
  EXPECT_EQ(named.config.maxrecorded, 7);
  EXPECT_EQ(named.config.norecord.size(), 2u);
  EXPECT_EQ(named.config.recordchat, 1);
  EXPECT_EQ(named.config.historydays, 30);
  EXPECT_EQ(named.config.historygames, 500);
}

// Pairs each faulty text with the exact status and message, F standing for the file name that Load
// masks. Numeric cases sit mostly just outside a limit, such as 99 for a minimum of 100. One bad
// item in a list refuses the whole line, and the number after F counts comments and empty lines
// too.
TEST(MetaConf, FaultsPrintTheServersMessages) {
  struct fault {
    std::string text;
    int status;
    std::string output;
  };
  const fault cases[] = {
      {"port=70000\n", 3, "F:1: port must be between 0 and 65535\n"},
      {"# c\nhttpport=-1\n", 3, "F:2: httpport must be between 0 and 65535\n"},
      {"pinginterval=99\n", 3, "F:1: pinginterval must be between 100 and 60000\n"},
      {"unlistafter=999\n", 3, "F:1: unlistafter must be between 1000 and 600000\n"},
      {"unlistafter=600001\n", 3, "F:1: unlistafter must be between 1000 and 600000\n"},
      {"unverified=2\n", 3, "F:1: unverified must be 0 or 1\n"},
      {"recordall=2\n", 3, "F:1: recordall must be 0 or 1\n"},
      {"historydays=0\n", 3, "F:1: historydays must be between 1 and 36500\n"},
      {"norecord=somewhere\n", 3, "F:1: norecord must be IPv4 addresses separated by spaces\n"},
      {"unverified=yes\n", 3, "F:1: unverified must be 0 or 1\n"},
      {"maxentries=0\n", 3, "F:1: maxentries must be between 1 and 1000000\n"},
      {"announcerate=many\n", 3, "F:1: announcerate must be between 1 and 1000\n"},
      {"maxheader=512\n", 3, "F:1: maxheader must be between 1024 and 65536\n"},
      {"listen=localhost\n", 3, "F:1: listen must be an IPv4 address\n"},
      {"listen=\n", 3, "F:1: listen must be an IPv4 address\n"},
      {"publicaddress=1.2.3.4 5.6.7.8\n", 3, "F:1: publicaddress must be an IPv4 address\n"},
      {"metricsfrom=10.0.0.1 x\n", 3, "F:1: metricsfrom must be IPv4 addresses separated by spaces\n"},
      {"sitename=evil.example/x\n", 3, "F:1: sitename must be a host name such as play.example.org\n"},
      {"sitename=a.example b.example\n", 3, "F:1: sitename must be a host name such as play.example.org\n"},
      {"maxseats=-1\n", 3, "F:1: maxseats must be between 0 and 100000\n"},
      {"maxbots=10001\n", 3, "F:1: maxbots must be between 0 and 10000\n"},
      {"botservers=all 192.0.2.1\n", 3, "F:1: botservers must be IPv4 addresses separated by spaces, or all\n"},
      {"botservers=example.org\n", 3, "F:1: botservers must be IPv4 addresses separated by spaces, or all\n"},
      {"colour=red\n", 3, "Error in F line 1.\n"},
      {" # not a comment\n", 3, "Error in F line 1.\n"},
      {"port\t=7000\n", 3, "Error in F line 1.\n"},
      {"\n\n" + std::string(199, '#') + "\n", 3, "Line 3 too long!\n"},
  };
  // Non-fatal checks let the remaining cases run after a mismatch, and the printed text tells
  // which case failed.
  for (const fault& c : cases) {
    loaded l = Load(c.text);
    EXPECT_EQ(l.status, c.status) << c.text;
    EXPECT_EQ(l.output, c.output) << c.text;
  }
  // The other side of the length limit: 198 characters and a newline pass, while the 199 in the
  // last case above are too long. The next line shows that publicaddress may be empty, although
  // listen may not.
  EXPECT_EQ(Load(std::string(198, '#') + "\n").status, 0);
  EXPECT_EQ(Load("publicaddress=\n").status, 0);
}

// Checks the sample in two ways, since neither is enough alone. Equal values would also result
// from a key the sample leaves out, and finding a key's name says nothing about its value. A new
// key needs a line in both halves.
TEST(MetaConf, TheShippedSampleNamesEveryKeyWithItsDefault) {
  std::string path = std::string(TESSARIN_SOURCE_DIR) + "/meta.conf";
  meta::metaconf config;
  // Messages go to stdout here, so a fault in the sample shows up in the test log.
  ASSERT_EQ(config.Read(path.c_str(), stdout), 0);
  meta::metaconf defaults;
  EXPECT_EQ(config.port, defaults.port);
  EXPECT_EQ(config.httpport, defaults.httpport);
  EXPECT_EQ(config.listen, defaults.listen);
  EXPECT_EQ(config.publicaddress, defaults.publicaddress);
  EXPECT_EQ(config.metricsfrom, defaults.metricsfrom);
  EXPECT_EQ(config.pinginterval, defaults.pinginterval);
  EXPECT_EQ(config.unlistafter, defaults.unlistafter);
  EXPECT_EQ(config.unverified, defaults.unverified);
  EXPECT_EQ(config.maxentries, defaults.maxentries);
  EXPECT_EQ(config.entriesperaddress, defaults.entriesperaddress);
  EXPECT_EQ(config.maxunconfirmed, defaults.maxunconfirmed);
  EXPECT_EQ(config.unconfirmedpingrate, defaults.unconfirmedpingrate);
  EXPECT_EQ(config.announcerate, defaults.announcerate);
  EXPECT_EQ(config.maxconnections, defaults.maxconnections);
  EXPECT_EQ(config.connectionsperaddress, defaults.connectionsperaddress);
  EXPECT_EQ(config.connectionsperprefix, defaults.connectionsperprefix);
  EXPECT_EQ(config.maxseats, defaults.maxseats);
  EXPECT_EQ(config.followsperaddress, defaults.followsperaddress);
  EXPECT_EQ(config.sitename, defaults.sitename);
  EXPECT_EQ(config.maxbots, defaults.maxbots);
  EXPECT_EQ(config.botservers, defaults.botservers);
  EXPECT_EQ(config.botserversall, defaults.botserversall);
  EXPECT_EQ(config.maxheader, defaults.maxheader);
  EXPECT_EQ(config.requesttimeout, defaults.requesttimeout);
  EXPECT_EQ(config.idletimeout, defaults.idletimeout);
  EXPECT_EQ(config.statefile, defaults.statefile);
  EXPECT_EQ(config.historyfile, defaults.historyfile);
  EXPECT_EQ(config.recordall, defaults.recordall);
  EXPECT_EQ(config.maxrecorded, defaults.maxrecorded);
  EXPECT_EQ(config.norecord, defaults.norecord);
  EXPECT_EQ(config.recordchat, defaults.recordchat);
  EXPECT_EQ(config.historydays, defaults.historydays);
  EXPECT_EQ(config.historygames, defaults.historygames);
  // Every key of the reader appears in the sample.
  std::string sample = ReadFile(path);
  // The newline before the key ties the match to the start of a line. Without it "port=" would be
  // found inside "httpport=", and a commented-out "#port=" would count as present. It also means a
  // key on the very first line of the sample would not be found.
  for (const char* key : {"port=", "httpport=", "listen=", "publicaddress=", "metricsfrom=", "pinginterval=",
                          "unlistafter=", "unverified=", "maxentries=", "entriesperaddress=", "maxunconfirmed=", "unconfirmedpingrate=",
                          "announcerate=", "maxconnections=", "connectionsperaddress=", "connectionsperprefix=", "maxseats=", "followsperaddress=",
                          "sitename=", "maxbots=", "botservers=", "maxheader=",
                          "requesttimeout=", "idletimeout=", "statefile=", "historyfile=", "recordall=",
                          "maxrecorded=", "norecord=", "recordchat=", "historydays=", "historygames="})
    EXPECT_NE(sample.find(std::string("\n") + key), std::string::npos) << key;
}

// A file that can't be found gives status 4, distinct from the 3 for faulty contents, so callers
// can tell the two apart. Load always creates its file, so this test sets up the memory stream
// itself, with the same close, read, free order.
TEST(MetaConf, MissingFile) {
  meta::metaconf config;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  EXPECT_EQ(config.Read("/nonexistent/x.conf", out), 4);
  fclose(out);
  EXPECT_EQ(std::string(buffer, size), "File /nonexistent/x.conf not found!\n");
  free(buffer);
}

}  // namespace
