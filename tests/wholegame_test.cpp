// A whole game against the real server binary: two players connect over UDP
// on 127.0.0.1, one of them shoots until the game is decided, and both then
// agree on a new game. A follower watches throughout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "udpclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server process, stopped by its PID however the test ends.
class ServerProcess {
 public:
  ~ServerProcess() { Stop(); }

  bool Start(const std::string& configPath, const std::string& logPath) {
    pid = fork();
    if (pid == 0) {
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
      }
      execl(TESSARIND_PATH, TESSARIND_PATH, configPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid > 0;
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  pid_t pid = -1;
};

// A client of the game: keeps every text it receives and answers the
// server's keep-alive as a real client does.
struct Player {
  udpclient socket;
  int serverPort = 0;
  std::vector<std::string> texts;

  void Send(const std::string& text) { socket.Send(serverPort, text); }

  // Takes in what has arrived, waiting at most `waitMs` for the first datagram.
  void Poll(int waitMs) {
    std::string bytes;
    while (socket.ReceiveRaw(&bytes, waitMs)) {
      waitMs = 0;
      bool oneText = !bytes.empty() && bytes.back() == '\0' && bytes.find('\0') == bytes.size() - 1;
      EXPECT_TRUE(oneText) << "datagram is not one text and one zero byte";
      std::string text = bytes.substr(0, bytes.find('\0'));
      if (IsPing(text)) Send("PONG " + text.substr(5));
      texts.push_back(text);
    }
  }

  bool Got(const std::string& text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  size_t IndexOf(const std::string& text, size_t from = 0) const {
    for (size_t i = from; i < texts.size(); ++i)
      if (texts[i] == text) return i;
    return std::string::npos;
  }
  std::string All() const {
    std::string all;
    for (const std::string& t : texts)
      if (!IsPing(t)) all += "[" + t.substr(0, 40) + "] ";
    return all;
  }
};

}  // namespace

TEST(WholeGame, PlayersConnectPlayToResultAndStartNewGame) {
  const auto deadline = Clock::now() + std::chrono::seconds(25);
  auto inTime = [&] { return Clock::now() < deadline; };

  char dir[] = "/tmp/tessarin-game-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string configPath = std::string(dir) + "/server.conf";
  const std::string logPath = std::string(dir) + "/server.log";
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  {
    FILE* config = fopen(configPath.c_str(), "w");
    ASSERT_NE(nullptr, config);
    fprintf(config,
            "port=%d\ndroptime=1\nshoottime=4\nfollowers=1\ngametime=1\nnewblocktime=5\n"
            "contactmetaserver=0\n",
            port);
    fclose(config);
  }

  ServerProcess server;
  ASSERT_TRUE(server.Start(configPath, logPath));

  Player alice, bob, fred;
  for (Player* p : {&alice, &bob, &fred}) p->serverPort = port;

  // The server answers "PING" with "PONG" once it listens.
  bool up = false;
  while (!up && inTime()) {
    alice.Send("PING");
    alice.Poll(50);
    up = alice.Got("PONG");
  }
  ASSERT_TRUE(up) << "the server never answered";

  alice.Send("CONNECT alice");
  while (!alice.Got("YOUAREALONE") && inTime()) alice.Poll(20);
  ASSERT_TRUE(alice.Got("CONNECTIONACCEPTED")) << alice.All();
  bob.Send("CONNECT bob");
  // The full refresh follows the acceptance; wait for its nickname messages.
  while (!(bob.Got("ENEMYNICK alice") && alice.Got("ENEMYNICK bob")) && inTime()) {
    bob.Poll(20);
    alice.Poll(0);
  }
  ASSERT_TRUE(bob.Got("CONNECTIONACCEPTED")) << bob.All();
  ASSERT_TRUE(alice.Got("ENEMYNICK bob")) << alice.All();
  ASSERT_TRUE(bob.Got("ENEMYNICK alice")) << bob.All();
  fred.Send("FOLLOW fred");
  while (!fred.Got("YOURNICK alice") && inTime()) fred.Poll(20);
  ASSERT_TRUE(fred.Got("CONNECTIONACCEPTED")) << fred.All();

  // Alice (player 0) shoots whenever she may; her pieces cross the board in
  // a quarter of a second and reach Bob's end.
  auto decided = [&] {
    return (alice.Got("YOUWON") || alice.Got("YOULOST")) && (bob.Got("YOUWON") || bob.Got("YOULOST")) &&
           (fred.Got("YOUWON") || fred.Got("YOULOST"));
  };
  int shots = 0;
  while (!decided() && inTime()) {
    alice.Send("SHOOT");
    ++shots;
    for (Player* p : {&alice, &bob, &fred}) p->Poll(p == &alice ? 20 : 0);
  }
  ASSERT_TRUE(decided()) << "after " << shots << " shots\nalice: " << alice.All();
  EXPECT_TRUE(alice.Got("YOUWON")) << alice.All();
  EXPECT_FALSE(alice.Got("YOULOST"));
  EXPECT_TRUE(bob.Got("YOULOST")) << bob.All();
  EXPECT_FALSE(bob.Got("YOUWON"));
  EXPECT_TRUE(fred.Got("YOUWON")) << fred.All();  // followers watch from player 0's side
  EXPECT_TRUE(alice.Got("PLAYSOUND 0\n"));
  EXPECT_TRUE(alice.Got("YOUNOSHOOT"));
  EXPECT_TRUE(bob.Got("PLAYSOUND 1\n"));
  EXPECT_TRUE(bob.Got("ENEMYNOSHOOT"));

  // Both ask for a new game; the next frame starts it.
  const size_t aliceFrom = alice.texts.size();
  const size_t bobFrom = bob.texts.size();
  const size_t fredFrom = fred.texts.size();
  alice.Send("NEWGAME");
  bob.Send("NEWGAME");
  auto restarted = [&] {
    return alice.IndexOf("NEWGAME", aliceFrom) != std::string::npos &&
           bob.IndexOf("NEWGAME", bobFrom) != std::string::npos &&
           fred.IndexOf("NEWGAME", fredFrom) != std::string::npos;
  };
  while (!restarted() && inTime())
    for (Player* p : {&alice, &bob, &fred}) p->Poll(p == &alice ? 20 : 0);
  ASSERT_TRUE(restarted()) << "alice: " << alice.All() << "\nbob: " << bob.All();
  EXPECT_NE(std::string::npos, alice.IndexOf("YOUNEWGAME", aliceFrom));
  EXPECT_NE(std::string::npos, bob.IndexOf("YOUNEWGAME", bobFrom));
  // The new game is running: a shot is accepted again.
  const size_t afterNewGame = alice.texts.size();
  alice.Send("SHOOT");
  while (alice.IndexOf("YOUNOSHOOT", afterNewGame) == std::string::npos && inTime()) alice.Poll(20);
  EXPECT_NE(std::string::npos, alice.IndexOf("YOUNOSHOOT", afterNewGame)) << alice.All();

  server.Stop();
  unlink(configPath.c_str());
  unlink(logPath.c_str());
  rmdir(dir);
}
