// The real binary: help text, configuration faults, port in use, a good start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
