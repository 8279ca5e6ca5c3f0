// The real binary: help text, configuration faults, port in use, a good start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "childprocess.h"
#include "notifymanager.h"
#include "scratchfiles.h"
#include "udpclient.h"

namespace {

struct outcome {
  std::string output;
  int status;
};

// Runs the server binary with `args` (words split at spaces), in `dir`, and
// waits at most `seconds`; what it printed on standard output and error.
outcome RunServer(const std::string& args, const std::string& dir = "/tmp", int seconds = 10) {
  launch how;
  how.argv = {TESSARIND_PATH};
  std::istringstream words(args);
  for (std::string word; words >> word;) how.argv.push_back(word);
  how.folder = dir;
  std::string scratch = MakeTempFolder("tessarin-start");
  how.output = scratch + "/output.txt";
  outcome result{"", -1};
  childprocess server;
  if (server.Start(how) && !server.WaitForExit(seconds * 1000, result.status)) result.status = -1;
  server.Stop();
  result.output = ReadWholeFile(how.output);
  RemoveFolder(scratch);
  return result;
}

}  // namespace

TEST(Startup, HelpWinsOverTheFileName) {
  const char* help =
      "Tessarin dedicated server 1.2.1\n\nUsage: ./tessarind [configfilename]\n"
      "If no config file is specified, server.conf is used.\n";
  for (const char* args : {"-h", "--help", "missing.conf --help", "a b -h"}) {
    outcome run = RunServer(args);
    EXPECT_EQ(help, run.output) << args;
    EXPECT_EQ(1, run.status) << args;
  }
}

TEST(Startup, MissingFileNamedAsGiven) {
  outcome run = RunServer("x.conf");
  EXPECT_EQ("File x.conf not found!\n", run.output);
  EXPECT_EQ(4, run.status);
}

namespace {

// A fresh directory holding `files` (name, text).
std::string MakeDirectory(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string path = MakeTempFolder("tessarin-start");
  if (path.empty()) return "/nonexistent";
  for (const auto& file : files) WriteWholeFile(path + "/" + file.first, file.second);
  return path;
}

// The server binary in `dir`, reading `configName`, its standard output and
// error on pipes of their own; `environment` holds "NAME=value" settings
// added for the server (unset: "NAME=").
launch ServerIn(const std::string& dir, const std::string& configName,
                const std::vector<std::string>& environment = {}) {
  launch how;
  how.argv = {TESSARIND_PATH, configName};
  how.folder = dir;
  how.pipes = true;
  how.environment = environment;
  return how;
}

}  // namespace

TEST(Startup, ConfigurationFaultsEndWithTheirLineAndStatusThree) {
  struct example {
    std::string text;
    std::string output;
  };
  const example examples[] = {
      {"port=1\n" + std::string(199, 'x') + "\n", "Line 2 too long!\n"},
      {"colour=red\n", "Error in bad.conf line 1.\n"},
      {"# comment\n\ngametime=0\n", "bad.conf:3: gametime must be between 1 and 60\n"},
      {"port=99999999999\n", "bad.conf:1: port must be between 0 and 65535\n"},
      {"droptime=50\nshoottime=199\n", "bad.conf:2: shoottime must be between 4*droptime and 65535\n"},
  };
  for (const example& e : examples) {
    std::string dir = MakeDirectory({{"bad.conf", e.text}});
    outcome run = RunServer("bad.conf", dir);
    EXPECT_EQ(e.output, run.output) << e.text;
    EXPECT_EQ(3, run.status) << e.text;
    RemoveFolder(dir);
  }
}

TEST(Startup, WithoutArgumentsServerConfIsRead) {
  std::string empty = MakeDirectory({});
  outcome missing = RunServer("", empty);
  EXPECT_EQ("File server.conf not found!\n", missing.output);
  EXPECT_EQ(4, missing.status);
  std::string dir = MakeDirectory({{"server.conf", "timeout=5 seconds\n"}});
  outcome faulty = RunServer("", dir);
  EXPECT_EQ("server.conf:1: timeout must be between 500 and 30000\n", faulty.output);
  EXPECT_EQ(3, faulty.status);
  RemoveFolder(empty);
  RemoveFolder(dir);
}

TEST(Startup, PortInUseEndsWithStatusOne) {
  udpsocket holder;
  ASSERT_TRUE(holder.Open(1 << 16, INADDR_ANY));
  int taken = holder.Port();
  std::string dir = MakeDirectory({{"taken.conf", "port=" + std::to_string(taken) + "\n"}});
  outcome run = RunServer("taken.conf", dir);
  holder.Close();
  EXPECT_EQ("Couldn't open socket! Port perhaps in use!\n", run.output);
  EXPECT_EQ(1, run.status);
  RemoveFolder(dir);
}

TEST(Startup, GoodStartPrintsItsPortAtOnceAndAnswersPing) {
  int port = FreeUdpPort();
  std::string dir = MakeDirectory({{"good.conf", "port=" + std::to_string(port) + "\ngametime=5\n"}});
  childprocess server;
  ASSERT_TRUE(server.Start(ServerIn(dir, "good.conf")));
  // The file has been read once the status line is out; tidy up at the end.
  struct cleanup {
    std::string dir;
    ~cleanup() { RemoveFolder(dir); }
  } tidy{dir};
  // Read through a pipe: the line must not wait in a buffer.
  EXPECT_EQ("Started listening port " + std::to_string(port) + ".\n", server.OutputLine(5000));
  udpclient client;
  std::string bytes;
  bool answered = false;
  for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
    client.Send(port, "PING");
    answered = client.ReceiveRaw(&bytes, 1000);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(std::string("PONG\0", 5), bytes);
  // Answers to earlier attempts that came late are PONGs too.
  for (const std::string& late : client.Texts(300)) EXPECT_EQ("PONG", late);
  client.Send(port, "ping");
  EXPECT_FALSE(client.ReceiveRaw(&bytes, 200));
  EXPECT_TRUE(server.Running());
  EXPECT_EQ("", server.OutputLine(100));  // nothing else is printed once running
}

TEST(Startup, PortZeroPrintsThePortTheSystemChose) {
  std::string dir = MakeDirectory({{"any.conf", "port=0\ngametime=5\n"}});
  childprocess server;
  ASSERT_TRUE(server.Start(ServerIn(dir, "any.conf")));
  std::string line = server.OutputLine(5000);
  RemoveFolder(dir);
  int port = 0;
  ASSERT_EQ(1, sscanf(line.c_str(), "Started listening port %d.", &port)) << line;
  ASSERT_GT(port, 0) << line;
  udpclient client;
  std::string bytes;
  client.Send(port, "PING");
  ASSERT_TRUE(client.ReceiveRaw(&bytes, 2000));
  EXPECT_EQ(std::string("PONG\0", 5), bytes);
}

// Event lines go to standard error only when asked for, stamped with the
// time unless the journal (which stamps its own lines) reads them.
TEST(Startup, EventLinesOnlyWithTessarinLogEvents) {
  struct example {
    std::vector<std::string> environment;
    bool lines;
    bool stamped;
  };
  const example examples[] = {
      {{"TESSARIN_LOG=", "JOURNAL_STREAM="}, false, false},
      {{"TESSARIN_LOG=events", "JOURNAL_STREAM="}, true, true},
      {{"TESSARIN_LOG=events", "JOURNAL_STREAM=8:12345"}, true, false},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.environment[0] + " " + e.environment[1]);
    std::string dir = MakeDirectory({{"log.conf", "port=0\ngametime=5\n"}});
    childprocess server;
    ASSERT_TRUE(server.Start(ServerIn(dir, "log.conf", e.environment)));
    int port = 0;
    std::string status = server.OutputLine(5000);
    RemoveFolder(dir);
    ASSERT_EQ(1, sscanf(status.c_str(), "Started listening port %d.", &port)) << status;
    udpclient alice;
    alice.Send(port, "CONNECT alice");
    std::string accepted;
    ASSERT_TRUE(alice.ReceiveRaw(&accepted, 2000));
    std::string started = server.ErrorLine(e.lines ? 2000 : 300);
    std::string joined = server.ErrorLine(e.lines ? 2000 : 300);
    if (!e.lines) {
      EXPECT_EQ("", started + joined);
      continue;
    }
    // "2026-12-16T04:01:07Z " before each line, or nothing.
    const size_t stamp = e.stamped ? 21 : 0;
    for (const std::string& line : {started, joined}) {
      if (!e.stamped) continue;
      ASSERT_GT(line.size(), stamp) << line;
      EXPECT_EQ('T', line[10]) << line;
      EXPECT_EQ("Z ", line.substr(19, 2)) << line;
    }
    std::string from = "127.0.0.1:" + std::to_string(alice.Port());
    EXPECT_EQ("new game: start-up\n", started.substr(stamp));
    EXPECT_EQ("player 0 joined: alice from " + from + "\n", joined.substr(stamp));
  }
}

// SIGTERM (the service manager's stop, a container's end) and SIGINT end the
// server at once with status 0.
TEST(Startup, StopSignalsEndTheServerWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::string dir = MakeDirectory({{"stop.conf", "port=0\ngametime=5\n"}});
    childprocess server;
    ASSERT_TRUE(server.Start(ServerIn(dir, "stop.conf")));
    ASSERT_NE("", server.OutputLine(5000));
    RemoveFolder(dir);
    ASSERT_TRUE(server.Signal(sig));
    int status = -1;
    ASSERT_TRUE(server.WaitForExit(5000, status)) << "still running";
    EXPECT_EQ(0, status) << "exit status, or 128 + the signal that ended it";
  }
}

// A stop is an event of its own: one line in the log and "STOPPING=1" to the
// service manager before the exit, also when the server was idle, waiting for
// nobody (a wait that no deadline would end).
TEST(Startup, StopSignalsAreLoggedAndToldToTheServiceManager) {
  const struct {
    int sig;
    const char* line;
  } stops[] = {
      {SIGTERM, "shutting down: asked to stop (SIGTERM)\n"},
      {SIGINT, "shutting down: interrupted (SIGINT)\n"},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.sig);
    notifymanager systemd;
    ASSERT_GE(systemd.fd, 0);
    std::string dir = MakeDirectory({{"stop.conf", "port=0\ngametime=5\n"}});
    childprocess server;
    ASSERT_TRUE(server.Start(ServerIn(
        dir, "stop.conf",
        {"TESSARIN_LOG=events", "JOURNAL_STREAM=8:1", "NOTIFY_SOCKET=" + systemd.path, "WATCHDOG_USEC="})));
    ASSERT_NE("", server.OutputLine(5000));
    RemoveFolder(dir);
    ASSERT_EQ("new game: start-up\n", server.ErrorLine(5000));
    std::vector<std::string> ready;
    for (int tries = 0; tries < 50 && ready.empty(); ++tries) ready = systemd.Messages();
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(0u, ready[0].find("READY=1\n")) << ready[0];
    usleep(200000);  // the loop is asleep now
    ASSERT_TRUE(server.Signal(stop.sig));
    EXPECT_EQ(stop.line, server.ErrorLine(5000));
    std::vector<std::string> told;
    for (int tries = 0; tries < 50 && told.empty(); ++tries) told = systemd.Messages();
    EXPECT_EQ(std::vector<std::string>{"STOPPING=1"}, told);
    int status = -1;
    ASSERT_TRUE(server.WaitForExit(5000, status)) << "still running";
    EXPECT_EQ(0, status) << "exit status, or 128 + the signal that ended it";
  }
}
