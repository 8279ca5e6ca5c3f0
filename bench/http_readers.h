// Readers of a web page for the metaserver benchmark: keep-alive HTTP/1.1
// connections to 127.0.0.1 that together ask for one path at a steady rate,
// spread evenly, each request timed from its send to the last byte of its
// answer. One thread serves every connection over epoll.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct reader_results {
  std::vector<int64_t> latenciesNs;  // one per complete answer with status 200
  long long failed = 0;              // other statuses, closed or refused connections
  long long late = 0;                // sends held back because the answer before had not come
  long long bodyBytes = 0;           // of the last answer
};

class http_readers {
 public:
  ~http_readers();
  bool Start(int port, const std::string& path, int connections, int requestsPerSecond);
  reader_results Stop();

 private:
  struct connection;
  void Run();

  int port_ = 0;
  std::string request_;
  int connections_ = 0;
  int requestsPerSecond_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  reader_results results_;
};

// One GET on a fresh connection; the body of a 200 answer, within `timeoutMs`.
bool FetchOnce(int port, const std::string& path, int timeoutMs, std::string* body);

}  // namespace bench
