// Fake game servers for the metaserver benchmark: each is one UDP socket of its
// own that announces itself ("LISTME") to the metaserver and answers "PING"
// with "PONG", as a real game server does. They are bound to 127.0.0.2,
// 127.0.0.3, ... (at most `perAddress` on each), so that the metaserver sees
// many hosts, and they are all served by one thread over epoll.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

struct fake_server {
  int fd = -1;
  in_addr_t host = 0;  // network order
  int port = 0;        // host order
  int players = 0;
  int64_t startedNs = 0;
  int64_t lastAnnounceNs = 0;
  bool stopped = false;
};

struct fake_fleet_settings {
  int count = 0;
  int perAddress = 250;
  int startsPerSecond = 100;   // the metaserver's default PING rate for new addresses
  int playerChangesPerSecond = 1;
  int metaPort = 0;            // the metaserver's announcement port on 127.0.0.1
};

class fake_fleet {
 public:
  ~fake_fleet();
  // Starts the serving thread; the servers come up at the start rate.
  bool Start(const fake_fleet_settings& settings);
  // Closes the sockets of every `every`-th running server (a killed server).
  // Returns the addresses of the stopped ones.
  std::vector<std::pair<in_addr_t, int>> StopSome(int every);
  void Stop();

  int Started() const { return started_.load(); }
  bool AllStarted() const { return started_.load() >= settings_.count; }
  long long PingsAnswered() const { return pings_.load(); }
  long long Announcements() const { return announcements_.load(); }
  // The running servers' addresses (host in network order, port).
  std::vector<std::pair<in_addr_t, int>> Running();

 private:
  void Serve();
  bool StartOne(int index);
  void Announce(fake_server* s, int64_t now);
  void AnnounceWhenDue(int64_t now);
  void ChangePlayers(int64_t now);
  void AnswerPings(fake_server* s);

  fake_fleet_settings settings_;
  std::vector<fake_server> servers_;
  std::mutex lock_;  // guards `servers_[i].fd/stopped` between Serve and StopSome
  int epoll_ = -1;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int> started_{0};
  std::atomic<long long> pings_{0};
  std::atomic<long long> announcements_{0};
  int64_t nextPlayerChangeNs_ = 0;
  unsigned random_ = 12345;
};

}  // namespace bench
