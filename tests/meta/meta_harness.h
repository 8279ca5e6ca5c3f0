// Helpers for the metaserver's tests against the real programs: the
// metaserver started from a configuration text, an HTTP client for one
// request, and fake game servers that announce and answer PINGs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tools/process.h"

// Longer waits when the programs run under valgrind.
int Slowdown();

class MetaProcess {
 public:
  // Starts tessarin-meta with `settings` (port and httpport 0 unless given)
  // and waits until it prints its ports.
  bool Start(const std::string& folder, const std::string& settings);
  void Stop() { process.Stop(); }
  std::string Output() const;
  ChildProcess process;
  int udpPort = 0;
  int httpPort = 0;
  std::string outputPath;
};

struct http_response {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Reads one response from `fd` (Content-Length or to the end), within the time.
http_response ReadResponse(int fd, int timeoutMs);
// A connected TCP socket to 127.0.0.1:port, bound to `from` (e.g. 127.0.0.2).
int ConnectTcp(int port, const char* from = "127.0.0.1");
bool SendAll(int fd, const std::string& bytes);
// One GET over its own connection.
http_response HttpGet(int port, const std::string& target, const char* from = "127.0.0.1");
nlohmann::json ServersJson(int port);
// The list's entry for `port`, or null.
nlohmann::json FindServer(const nlohmann::json& list, int port);
// Polls /servers.json until `check` holds or the time is up.
bool WaitForList(int httpPort, int timeoutMs, const std::function<bool(const nlohmann::json&)>& check,
                 nlohmann::json* last = nullptr);
// A value from /metrics ("name{labels}"), -1 when absent.
long long Metric(int httpPort, const std::string& series);

// Game servers as the metaserver sees them: UDP sockets that announce and
// answer "PING" with "PONG" (unless told to stay silent), on a thread.
class FakeServers {
 public:
  ~FakeServers();
  // A socket on `address`:any port; returns its index.
  int Add(const char* address = "127.0.0.1", bool answers = true);
  int Port(int index) const;
  bool Announce(int index, int metaPort, const std::string& datagram);
  int PingsReceived(int index) const;
  // The source ports the PINGs came from.
  std::vector<int> PingSources(int index) const;
  void Start();
  void Stop();

 private:
  struct fake {
    int fd = -1;
    int port = 0;
    bool answers = true;
    int pings = 0;
    std::vector<int> sources;
  };
  std::vector<fake> fakes_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  void Run();
};

std::string Announcement(int players, const std::string& description, int gametime = 5);
// Sends one datagram from a fresh socket on 127.0.0.1.
bool SendDatagram(int port, const std::string& bytes);
long long NowMs();
