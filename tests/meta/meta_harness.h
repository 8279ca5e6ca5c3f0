// Helpers for the metaserver's tests against the real programs: the
// metaserver started from a configuration text, an HTTP client for one
// request, waits for the list and /metrics (the fake game servers that
// announce and answer PINGs are the test support's, fakegameservers.h).
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "childprocess.h"
#include "fakegameservers.h"
#include "monotonic.h"
#include "scratchfiles.h"
#include "udpsocket.h"

// Longer waits when the programs run under valgrind.
int Slowdown();

class MetaProcess {
 public:
  // Starts tessarin-meta (or the one TESSARIN_META_BINARY names) with
  // `settings` (port and httpport 0 unless given)
  // and waits until it prints its ports.
  bool Start(const std::string& folder, const std::string& settings);
  void Stop() { process.Stop(); }
  std::string Output() const;
  childprocess process;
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
// One GET over its own connection; `headers` are more header lines, each
// ending in "\r\n" (a proxy's X-Forwarded-For).
http_response HttpGet(int port, const std::string& target, const char* from = "127.0.0.1",
                      const std::string& headers = "");
// The status of the answer to a browser's WebSocket upgrade from a page of
// `origin` (101 when the upgrade is taken, 0 for no answer).
int UpgradeStatus(int port, const std::string& target, const std::string& origin);
nlohmann::json ServersJson(int port);
// The list's entry for `port`, or null.
nlohmann::json FindServer(const nlohmann::json& list, int port);
// Polls /servers.json until `check` holds or the time is up.
bool WaitForList(int httpPort, int timeoutMs, const std::function<bool(const nlohmann::json&)>& check,
                 nlohmann::json* last = nullptr);
// A value from /metrics ("name{labels}"), -1 when absent.
long long Metric(int httpPort, const std::string& series);
// Asks `done` every 50 ms until it holds or the time is up; its last answer.
bool Eventually(const std::function<bool()>& done, int timeoutMs);

std::string Announcement(int players, const std::string& description, int gametime = 5);
// Sends one datagram from a fresh socket on 127.0.0.1.
bool SendDatagram(int port, const std::string& bytes);
