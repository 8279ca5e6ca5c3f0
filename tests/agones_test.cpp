// The fleet's life cycle against a stand-in for the Agones sidecar: a small
// HTTP server of the test's own on a loopback port, named to the server
// through AGONES_SDK_HTTP_PORT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agones.h"
#include "childprocess.h"
#include "serverfixture.h"
#include "ticks.h"

namespace {

// How the stand-in answers a request it has read.
enum class answer { ok, never };

class sidecar {
 public:
  int port = 0;
  int listener = -1;
  std::vector<std::string> requests;  // "POST /ready", ... in the order they came
  std::vector<int> silent;            // connections accepted and left unanswered

  // Listens on a free loopback port (or on `at`).
  bool Listen(int at = 0) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(at));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listen(listener, 8) == 0;
  }
  void Close() {
    if (listener >= 0) close(listener);
    listener = -1;
  }
  ~sidecar() {
    Close();
    for (int fd : silent) close(fd);
  }
  // Takes one connection if one comes within `ms`, reads its request whole
  // and answers it; false when none came.
  bool Serve(answer how, int ms = 200) {
    pollfd waiting = {listener, POLLIN, 0};
    if (listener < 0 || poll(&waiting, 1, ms) != 1) return false;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return false;
    std::string text;
    char buffer[512];
    while (text.find("\r\n\r\n{}") == std::string::npos) {
      pollfd reading = {fd, POLLIN, 0};
      if (poll(&reading, 1, 1000) != 1) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    requests.push_back(text.substr(0, text.find(" HTTP/1.1")));
    last = text;
    if (how == answer::never) {
      silent.push_back(fd);
      return true;
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(fd);
    return true;
  }
  std::string last;  // the whole text of the last request
};

}  // namespace

class Fleet : public serverfixture {
 protected:
  sidecar agent;

  void StartWithAgent(const std::string& config = "gametime=5\n") {
    setenv("AGONES_SDK_HTTP_PORT", std::to_string(agent.port).c_str(), 1);
    StartServer(config);
    unsetenv("AGONES_SDK_HTTP_PORT");
  }
  // Passes of the loop, the clock moved by `ms` before the first, until the
  // sidecar has served one request (at most 50 passes).
  bool PassesUntilServed(Uint32 ms, answer how = answer::ok) {
    ticks::Advance(ms);
    for (int pass = 0; pass < 50; ++pass) {
      s->Iterate();
      if (agent.Serve(how, 10)) {
        for (int more = 0; more < 5; ++more) s->Iterate();  // reads the answer
        return true;
      }
    }
    return false;
  }
};

TEST_F(Fleet, ReadyOnceThenHealthAtItsPace) {
  ASSERT_TRUE(agent.Listen());
  StartWithAgent();
  ASSERT_TRUE(PassesUntilServed(0));
  EXPECT_EQ(std::vector<std::string>{"POST /ready"}, agent.requests);
  EXPECT_NE(std::string::npos, agent.last.find("Content-Type: application/json\r\n"));
  EXPECT_NE(std::string::npos, agent.last.find("Content-Length: 2\r\n"));
  EXPECT_NE(std::string::npos, agent.last.find("Host: localhost:" + std::to_string(agent.port) + "\r\n"));
  EXPECT_FALSE(PassesUntilServed(kHealthPeriodMs - 1));  // not yet
  EXPECT_TRUE(PassesUntilServed(1));
  EXPECT_TRUE(PassesUntilServed(kHealthPeriodMs));
  EXPECT_EQ((std::vector<std::string>{"POST /ready", "POST /health", "POST /health"}), agent.requests);
}

TEST_F(Fleet, LateSidecarIsAskedAgainUntilItAnswers) {
  ASSERT_TRUE(agent.Listen());
  int port = agent.port;
  agent.Close();  // nothing listens yet: connections are refused
  StartWithAgent();
  for (int pass = 0; pass < 20; ++pass) {
    ticks::Advance(50);
    s->Iterate();
  }
  ASSERT_TRUE(agent.Listen(port));
  ASSERT_TRUE(PassesUntilServed(5000));
  EXPECT_EQ("POST /ready", agent.requests.at(0));
}

// A sidecar that refuses, or accepts and never answers, costs the loop
// nothing: no pass waits for it, and frames run as the clock moves.
TEST_F(Fleet, SilentOrRefusingSidecarNeverHoldsTheLoop) {
  for (answer how : {answer::never, answer::ok}) {
    ASSERT_TRUE(agent.Listen());
    if (how == answer::ok) agent.Close();  // refusing
    StartWithAgent();
    udpclient alice, bob;
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    for (int pass = 0; pass < 300; ++pass) {
      ticks::Advance(10);
      recordedWaits.clear();
      s->Iterate();
      if (how == answer::never) agent.Serve(answer::never, 0);
      ASSERT_LE(recordedWaits.size(), 1u);
      if (!recordedWaits.empty()) {
        EXPECT_LE(recordedWaits[0], 10u) << "pass " << pass;
      }
    }
    EXPECT_EQ(1 + 300, s->noshoot) << "the first frame at once, then one per 10 ms";
    if (how == answer::never) {
      EXPECT_LE(2u, agent.requests.size()) << "asked again after a silence";
    }
    s.reset();
    agent.Close();
    agent.requests.clear();
  }
}

TEST_F(Fleet, ShutdownOnceBothPlayersCameAndLeftThenTheServerEnds) {
  ASSERT_TRUE(agent.Listen());
  StartWithAgent("gametime=5\ntimeout=500\n");
  ASSERT_TRUE(PassesUntilServed(0));
  udpclient alice, bob;
  ConnectPlayers(alice, bob);
  s->Iterate();
  // Both stop answering; after the time-out both are dropped.
  bool served = PassesUntilServed(600);
  while (served && agent.requests.back() != "POST /shutdown") served = PassesUntilServed(0);
  ASSERT_TRUE(served);
  EXPECT_EQ(0, s->PlayersJoined());
  EXPECT_TRUE(s->finished);
  int shutdowns = 0;
  for (const std::string& r : agent.requests) shutdowns += r == "POST /shutdown";
  EXPECT_EQ(1, shutdowns);
}

TEST_F(Fleet, OnePlayerWhoLeavesIsNotTheEndOfAMatch) {
  ASSERT_TRUE(agent.Listen());
  StartWithAgent("gametime=5\ntimeout=500\n");
  ASSERT_TRUE(PassesUntilServed(0));
  udpclient alice;
  Deliver(alice, "CONNECT alice");
  for (int pass = 0; pass < 20; ++pass) {
    ticks::Advance(100);
    s->Iterate();
    agent.Serve(answer::ok, 0);
  }
  EXPECT_EQ(0, s->PlayersJoined());
  for (const std::string& r : agent.requests) EXPECT_NE("POST /shutdown", r);
  EXPECT_FALSE(s->finished);
}

TEST_F(Fleet, WithoutTheVariableNothingIsAsked) {
  ASSERT_TRUE(agent.Listen());
  unsetenv("AGONES_SDK_HTTP_PORT");
  StartServer("gametime=5\n");
  for (int pass = 0; pass < 10; ++pass) {
    ticks::Advance(kHealthPeriodMs);
    s->Iterate();
  }
  EXPECT_FALSE(agent.Serve(answer::ok, 100));
  EXPECT_EQ(nullptr, s->supervisors[1]);
}

// The real binary ends with status 0 once the match is over and the sidecar
// has acknowledged the shutdown.
TEST(FleetProcess, ServerEndsWithStatusZeroAfterTheMatch) {
  sidecar agent;
  ASSERT_TRUE(agent.Listen());
  std::string conf = WriteTempFile("port=0\ngametime=5\ntimeout=500\n");
  launch how;
  how.argv = {TESSARIND_PATH, conf};
  how.pipes = true;
  how.environment = {"AGONES_SDK_HTTP_PORT=" + std::to_string(agent.port)};
  childprocess server;
  ASSERT_TRUE(server.Start(how));
  std::string line = server.OutputLine(5000);
  int port = 0;
  ASSERT_EQ(1, sscanf(line.c_str(), "Started listening port %d.", &port)) << line;
  ASSERT_TRUE(agent.Serve(answer::ok, 5000));
  EXPECT_EQ("POST /ready", agent.requests.back());
  udpclient alice, bob;
  alice.Send(port, "CONNECT alice");
  bob.Send(port, "CONNECT bob");
  // Neither answers a PING: both are dropped after 500 ms; then the server
  // asks to be shut down. The health beat may come first.
  bool shutdown = false;
  for (int tries = 0; tries < 10 && !shutdown; ++tries)
    shutdown = agent.Serve(answer::ok, 1000) && agent.requests.back() == "POST /shutdown";
  EXPECT_TRUE(shutdown);
  int status = -1;
  bool ended = server.WaitForExit(5000, status);
  unlink(conf.c_str());
  ASSERT_TRUE(ended) << "the server did not end after the shutdown";
  EXPECT_EQ(0, status) << "exit status, or 128 + the signal that ended it";
}
