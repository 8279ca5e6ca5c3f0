// The real binary: help text, configuration faults, port in use, a good start.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "notifymanager.h"
#include "serverfixture.h"
#include "udpclient.h"

namespace {

struct outcome {
  std::string output;
  int status;
};

// Runs the server binary with `args`, in `dir`, and waits at most `seconds`.
outcome RunServer(const std::string& args, const std::string& dir = "/tmp", int seconds = 10) {
  std::string command = "cd " + dir + " && timeout " + std::to_string(seconds) + " " +
                        TESSARIND_PATH + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  outcome result{"", -1};
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  char path[] = "/tmp/tessarin-start-XXXXXX";
  if (mkdtemp(path) == nullptr) return "/nonexistent";
  for (const auto& file : files) {
    FILE* out = fopen((std::string(path) + "/" + file.first).c_str(), "w");
    if (out == nullptr) continue;
    fputs(file.second.c_str(), out);
    fclose(out);
  }
  return path;
}

// Removes a directory made by MakeDirectory and the files in it.
void RemoveDirectory(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') unlink((path + "/" + entry->d_name).c_str());
    closedir(dir);
  }
  rmdir(path.c_str());
}

// The server binary running in the background, its standard output on a pipe.
// Killed by its process id when the test is done with it.
// Its standard error goes to a pipe of its own; `environment` holds
// "NAME=value" settings added for the server (unset: "NAME=").
class running {
 public:
  running(const std::string& dir, const std::string& configName,
          const std::vector<std::string>& environment = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      for (const std::string& setting : environment) {
        size_t equals = setting.find('=');
        std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
      }
      if (chdir(dir.c_str()) != 0) _exit(127);
      execl(TESSARIND_PATH, TESSARIND_PATH, configName.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    output = out[0];
    errors = err[0];
  }
  ~running() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (output >= 0) close(output);
    if (errors >= 0) close(errors);
  }
  running(const running&) = delete;
  running& operator=(const running&) = delete;

  // What the server printed within `timeoutMs`, up to and including a newline.
  std::string Line(int timeoutMs) { return ReadLine(output, timeoutMs); }
  std::string ErrorLine(int timeoutMs) { return ReadLine(errors, timeoutMs); }

  bool StillRunning() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  pid_t pid = -1;

 private:
  int output = -1;
  int errors = -1;

  static std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    for (int waited = 0; waited < timeoutMs && line.find('\n') == std::string::npos; waited += 10) {
      pollfd waiting = {fd, POLLIN, 0};
      if (poll(&waiting, 1, 10) != 1) continue;
      char c;  // a byte at a time: the next line stays in the pipe
      if (read(fd, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }
};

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
    RemoveDirectory(dir);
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
  RemoveDirectory(empty);
  RemoveDirectory(dir);
}

TEST(Startup, PortInUseEndsWithStatusOne) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int taken = ntohs(address.sin_port);
  std::string dir = MakeDirectory({{"taken.conf", "port=" + std::to_string(taken) + "\n"}});
  outcome run = RunServer("taken.conf", dir);
  close(fd);
  EXPECT_EQ("Couldn't open socket! Port perhaps in use!\n", run.output);
  EXPECT_EQ(1, run.status);
  RemoveDirectory(dir);
}

TEST(Startup, GoodStartPrintsItsPortAtOnceAndAnswersPing) {
  int port = FreeUdpPort();
  std::string dir = MakeDirectory({{"good.conf", "port=" + std::to_string(port) + "\ngametime=5\n"}});
  running server(dir, "good.conf");
  // The file has been read once the status line is out; tidy up at the end.
  struct cleanup {
    std::string dir;
    ~cleanup() { RemoveDirectory(dir); }
  } tidy{dir};
  ASSERT_GT(server.pid, 0);
  // Read through a pipe: the line must not wait in a buffer.
  EXPECT_EQ("Started listening port " + std::to_string(port) + ".\n", server.Line(5000));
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
  EXPECT_TRUE(server.StillRunning());
  EXPECT_EQ("", server.Line(100));  // nothing else is printed once running
}

TEST(Startup, PortZeroPrintsThePortTheSystemChose) {
  std::string dir = MakeDirectory({{"any.conf", "port=0\ngametime=5\n"}});
  running server(dir, "any.conf");
  std::string line = server.Line(5000);
  RemoveDirectory(dir);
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
    running server(dir, "log.conf", e.environment);
    int port = 0;
    std::string status = server.Line(5000);
    RemoveDirectory(dir);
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
    running server(dir, "stop.conf");
    ASSERT_NE("", server.Line(5000));
    RemoveDirectory(dir);
    kill(server.pid, sig);
    int status = -1;
    for (int waited = 0; waited < 5000 && waitpid(server.pid, &status, WNOHANG) == 0; waited += 10) usleep(10000);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    server.pid = -1;  // already reaped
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
    running server(dir, "stop.conf",
                   {"TESSARIN_LOG=events", "JOURNAL_STREAM=8:1", "NOTIFY_SOCKET=" + systemd.path, "WATCHDOG_USEC="});
    ASSERT_NE("", server.Line(5000));
    RemoveDirectory(dir);
    ASSERT_EQ("new game: start-up\n", server.ErrorLine(5000));
    std::vector<std::string> ready;
    for (int tries = 0; tries < 50 && ready.empty(); ++tries) ready = systemd.Messages();
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(0u, ready[0].find("READY=1\n")) << ready[0];
    usleep(200000);  // the loop is asleep now
    kill(server.pid, stop.sig);
    EXPECT_EQ(stop.line, server.ErrorLine(5000));
    std::vector<std::string> told;
    for (int tries = 0; tries < 50 && told.empty(); ++tries) told = systemd.Messages();
    EXPECT_EQ(std::vector<std::string>{"STOPPING=1"}, told);
    int status = -1;
    for (int waited = 0; waited < 5000 && waitpid(server.pid, &status, WNOHANG) == 0; waited += 10) usleep(10000);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    server.pid = -1;  // already reaped
  }
}
