// Viewers of a watch page for the watch benchmark: WebSocket connections to
// 127.0.0.1 that ask for /watch/HOST:PORT, answer the server's pings, and
// record for every state message its "heard" number and the time its last
// byte was read. One thread serves every connection over epoll; the messages'
// bodies are kept for the first viewer only, to check the pictures against.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct viewer_message {
  uint64_t heard = 0;     // 0: the message carried none
  int64_t receivedNs = 0; // CLOCK_REALTIME, when its last byte was read
  std::string body;       // the whole message, for the first viewer only
};

struct viewer_record {
  bool opened = false;      // the upgrade was answered with 101
  bool closed = false;      // the connection ended (by the server, or an error)
  int64_t closedNs = 0;
  std::vector<viewer_message> messages;
};

class ws_viewers {
 public:
  ~ws_viewers();
  // Opens `count` connections, at most `pending` upgrades at a time.
  bool Start(int port, const std::string& path, int count, int pending = 64);
  // Viewers whose upgrade was answered and which got a message.
  int Watching();
  // Viewers that could not connect or were refused the upgrade.
  int Failed();
  // Stops the thread and closes every connection; the records stay.
  void Stop();
  const std::vector<viewer_record>& Records() const { return records_; }

 private:
  struct connection;
  void Run();

  int port_ = 0;
  std::string request_;
  int count_ = 0;
  int pending_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int> watching_{0};
  std::atomic<int> failed_{0};
  std::vector<viewer_record> records_;
};

// The "heard" number at the start of a state message, 0 when it has none.
uint64_t HeardOf(const char* head, size_t length);

}  // namespace bench
