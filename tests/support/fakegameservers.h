// Game servers as the metaserver sees them, for its tests and its benchmark:
// UDP sockets on loopback addresses that announce themselves ("LISTME"),
// answer the metaserver's "LISTCHALLENGE" with "LISTRESPONSE" and its "PING"
// with "PONG" as a real game server does, all served by one thread over
// epoll (the benchmark runs 15,000 of them). A server answers a challenge
// with the fields of its last announcement, and only when the challenge was
// at least as long as the answer, as the real server does.
//
// A test adds the servers it needs one by one, announces them when it wants
// and reads back what each received: the challenges and PINGs with their
// source ports, and every other datagram byte for byte (what the web side
// sends a server, and that it sends nothing to one it must not talk to), or
// have a server answer a follower's "FOLLOW" the ways a server may: as a
// real one letting it in to a decided game, or as a hostile one that takes
// the request and never lets it in. The benchmark instead
// has the serving thread bring up a fleet at a steady rate, announcing on the
// schedule of a real server, and keeps counts only.
//
// Plain POSIX and threads: no test framework and no metaserver code, so that
// the benchmark's load tool links it too. The caller raises RLIMIT_NOFILE when
// it wants more sockets than the soft limit allows.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class fakegameservers {
 public:
  // A server's host (network order) and port (host order), as the benchmark
  // compares them with the list.
  using address = std::pair<in_addr_t, int>;

  // A fleet the serving thread brings up: `count` servers on 127.0.0.2,
  // 127.0.0.3, ... (`perAddress` on each, so that the metaserver sees many
  // hosts), `startsPerSecond` of them a second. Each announces at its start,
  // whenever its number of players changes (one random server's, at
  // `playerChangesPerSecond`), and like a real server ten minutes after its
  // start and every minute after that.
  struct fleet {
    int count = 0;
    int perAddress = 250;
    int startsPerSecond = 100;  // the metaserver's default PING rate for new addresses
    int playerChangesPerSecond = 1;
    int metaPort = 0;  // the metaserver's announcement port on 127.0.0.1
  };

  // How a server answers a follower's "FOLLOW <nick>".
  enum class follow_answer {
    scripted,    // as Reply says: nothing unless a reply was set (the default)
    silent,      // takes it and says nothing, ever (PINGs from the metaserver are still answered)
    acceptOnly,  // "CONNECTIONACCEPTED", and nothing more
    decided,     // lets it in with the whole state of a decided game (DecidedGame), then only
                 // sends it a PING every kFollowerPingMs, as a server does until a new game
  };
  static constexpr int kFollowerPingMs = 500;
  // What a server sends a follower after "CONNECTIONACCEPTED" when the game
  // is decided: both players, the board, the scores and the result.
  static std::vector<std::string> DecidedGame();

  fakegameservers();
  ~fakegameservers();
  fakegameservers(const fakegameservers&) = delete;
  fakegameservers& operator=(const fakegameservers&) = delete;

  // A socket on `host` (e.g. "127.0.0.2") with a port of the system's
  // choice, answering challenges and PINGs unless `answers` is false; its
  // index, or -1. Served from the moment it is added once Start has run.
  int Add(const char* host = "127.0.0.1", bool answers = true);
  // A server from before the challenge: it answers PING, never a challenge.
  int AddOlder(const char* host = "127.0.0.1");
  // Starts the serving thread; with a fleet, the thread also brings it up
  // (as indexes after the servers added so far). False when it cannot.
  bool Start();
  bool Start(const fleet& settings);
  // Ends the serving thread: the sockets stay open but answer nothing any
  // more (a hung server). They close with the object.
  void Stop();

  int Port(int index) const;
  // Sends `datagram` as it is from the server's socket to 127.0.0.1:metaPort;
  // a "LISTME" is what the server answers challenges with from now on.
  bool Announce(int index, int metaPort, const std::string& datagram);
  // The same, but the server's fields stay as they were: any bytes from
  // its address.
  bool Send(int index, int metaPort, const std::string& datagram);
  // From now on, a datagram whose text is `text` is answered with `reply`
  // (and its zero byte), as a server answers "CONNECT <nick>".
  void Reply(int index, const std::string& text, const std::string& reply);
  // The same with several datagrams, in order.
  void ReplyAll(int index, const std::string& text, const std::vector<std::string>& replies);
  void AnswerFollow(int index, follow_answer how);
  // While hushed, the server says nothing to its clients (no PINGs to its
  // follower, no answer to a FOLLOW or to a scripted text), as a hung game
  // or a cut line would, yet answers the metaserver and so stays listed.
  void Hush(int index, bool hushed);
  // Sends `text` and its zero byte to whoever last sent this server anything
  // but a challenge or PING; false when nobody has.
  bool SendToLastSender(int index, const std::string& text);

  // What a server added by Add received (a fleet's servers keep no records):
  // the challenges and PINGs, with the port each came from.
  int PingsReceived(int index) const;
  std::vector<int> PingSources(int index) const;
  // The ports the PINGs alone came from, in order.
  std::vector<int> PlainPingSources(int index) const;
  // Every datagram but the challenges and PINGs, byte for byte, in the
  // order they came.
  std::vector<std::string> Received(int index) const;

  // Closes the sockets of every `every`-th running server (killed servers:
  // their challenges now go unanswered); their addresses.
  std::vector<address> StopSome(int every);
  // The servers whose sockets are open.
  std::vector<address> Running() const;

  // The fleet's progress and the counts of the whole run.
  int Started() const { return started_.load(); }
  bool AllStarted() const { return started_.load() >= fleet_.count; }
  // Challenges and PINGs answered.
  long long PingsAnswered() const { return pongs_.load(); }
  long long Announcements() const { return announcements_.load(); }

 private:
  struct server {
    size_t index = 0;  // among servers_
    int fd = -1;
    address at{0, 0};
    bool answers = true;
    bool answersChallenges = true;
    bool keepsRecords = true;
    std::string fields;  // of its last announcement, after "LISTME ", without the zero byte
    int players = 0;
    int64_t startedNs = 0;
    int64_t lastAnnounceNs = 0;
    int pings = 0;
    std::vector<int> pingSources;
    std::vector<int> plainPingSources;
    std::vector<std::string> received;
    std::map<std::string, std::vector<std::string>> replies;
    bool heardFromSomeone = false;
    sockaddr_in lastSender{};
    follow_answer follow = follow_answer::scripted;
    bool hasFollower = false;  // let in to the decided game: pinged from then on
    sockaddr_in follower{};
    int64_t nextFollowerPingNs = 0;
    int followerPings = 0;
    bool hushed = false;
  };

  int AddServer(const char* host, bool answers, bool answersChallenges);
  int Open(in_addr_t host, bool answers, bool keepsRecords);
  bool SendFrom(const server& s, const sockaddr_in& to, const char* bytes, size_t length);
  void Serve();
  bool BringUpDue(int64_t now);
  void AnnounceFleetServer(size_t index, int64_t now);
  void AnnounceWhenDue(int64_t now);
  void ChangePlayers(int64_t now);
  void ReceiveAll(server& s);
  void Handle(server& s, const char* bytes, size_t length, const sockaddr_in& from);
  void AnswerChallenge(server& s, const char* bytes, size_t length, const sockaddr_in& from);
  void AnswerFollower(server& s, const sockaddr_in& from);
  void PingFollowers(int64_t now);

  fleet fleet_;
  size_t fleetFirst_ = 0;  // the index of the fleet's first server
  int64_t nextStartNs_ = 0;
  int64_t nextScanNs_ = 0;
  int64_t nextPlayerChangeNs_ = 0;
  unsigned random_ = 12345;

  // Guards `servers_` between the serving thread and the caller's; a deque,
  // so that adding a server moves none of the others.
  mutable std::mutex lock_;
  std::deque<server> servers_;
  std::vector<size_t> pingingFollowers_;  // servers with a follower let in
  int epoll_ = -1;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int> started_{0};
  std::atomic<long long> pongs_{0};
  std::atomic<long long> announcements_{0};
};
