// A client of the game that keeps its connection alive from a thread of its
// own, answering every "PING n" with "PONG n" (while `answering`), and keeps
// every other text it receives, while a test sends and watches. Loopback
// only; every wait bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monotonic.h"
#include "udpsocket.h"

class pingclient {
 public:
  explicit pingclient(int serverPort);
  ~pingclient();
  pingclient(const pingclient&) = delete;
  pingclient& operator=(const pingclient&) = delete;

  // A text with its zero byte, or exactly these bytes, to the server.
  void Send(const std::string& text) const { link.Send(server, text); }
  void SendRaw(const std::string& bytes) const { link.SendRaw(server, bytes); }
  int Port() const { return link.Port(); }

  // Waits at most `timeoutMs` for a text for which `match` holds, looking at
  // every text received from index `from` on; its index, or -1.
  template <typename Match>
  int WaitFor(Match match, int timeoutMs, size_t from = 0) {
    long long deadline = NowMs() + timeoutMs;
    do {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = from; i < texts.size(); ++i)
          if (match(texts[i])) return static_cast<int>(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (NowMs() < deadline);
    return -1;
  }
  int WaitForText(const std::string& text, int timeoutMs, size_t from = 0);
  // The index of `text` among the texts from index `from` on, or -1; no wait.
  int Find(const std::string& text, size_t from = 0);
  bool Got(const std::string& text, size_t from = 0) { return Find(text, from) >= 0; }

  // Copies of what came so far, without the pings.
  std::vector<std::string> Texts();
  size_t Count();
  std::string LastStartingWith(const std::string& prefix);

  std::atomic<bool> answering{true};
  std::atomic<int> pings{0};             // "PING n" received
  std::atomic<int> lastPing{0};          // n of the latest
  std::atomic<long long> lastPingAt{0};  // ms since the client started
  std::atomic<int> malformed{0};         // datagrams that are not one text and one zero byte

 private:
  void Run();

  udpsocket link;
  int server;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> texts;
  long long born = NowMs();
  std::thread pump;  // last: it starts once everything above is ready
};
