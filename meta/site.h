// The web side's answers, apart from the connections that carry them: which
// path gives what, to whom, with which status. Free of the HTTP library, so
// that tests can ask it directly (for example as a client from another
// address) and the library stays in one source file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "list_builder.h"
#include "metaconf.h"
#include "registry.h"
#include "list_render.h"
#include "live_path.h"

namespace meta {

// Counted by the web side, shown in /metrics.
struct web_stats {
  int connections = 0;        // open now, event streams included
  int eventStreams = 0;       // open now
  uint64_t accepted = 0;
  uint64_t requests = 0;
  uint64_t refusedConnections = 0;   // over maxconnections
  uint64_t refusedPerAddress = 0;    // over connectionsperaddress
  uint64_t badRequests = 0;          // 400
  uint64_t headerTooLarge = 0;       // 431
  uint64_t timedOut = 0;             // cut for a request not finished in time
  uint64_t slowReaders = 0;          // event streams cut for not reading
  uint64_t refusedPerPrefix = 0;     // over connectionsperprefix
  uint64_t refusedLongLived = 0;     // event streams and WebSockets over their share of places
  uint64_t refusedDescriptors = 0;   // out of descriptors: refused through the spare one
  uint64_t evictedIdle = 0;          // idle keep-alive connections closed for a newcomer
  uint64_t evictedUnfinished = 0;    // unfinished requests closed for a newcomer
  uint64_t acceptPauses = 0;         // accepting stopped for a moment (out of descriptors or memory)
};

struct site_reply {
  int status = 200;
  std::string contentType;
  // Shared: the list's JSON is built once and sent to every reader.
  std::shared_ptr<const std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool eventStream = false;  // keep the connection open for /events
};

class site {
 public:
  site(const metaconf& config, registry& list, web_stats& stats);

  // The answer to one request. `method` as sent ("GET"), `target` the
  // request target ("/?sort=players"), `client` the peer's IPv4 address.
  // `viaProxy`: the request came through the trusted proxy, which named
  // `client`; it is then never taken for a loopback client.
  site_reply Respond(const std::string& method, const std::string& target, uint32_t client, int64_t nowMs,
                     time_t wall, bool viaProxy = false);

  // /servers.json's body, as last built. The first is built at once; later
  // ones come from the rebuilds below.
  std::shared_ptr<const std::string> ServersJson(int64_t nowMs, time_t wall);
  // The list page in one order: built only with /servers.json, so that the
  // two always show the same list, and a reader who asks for the page again
  // and again costs a copy, not a build (at 10,000 servers a build takes
  // tens of milliseconds).
  std::shared_ptr<const std::string> ListPageBody(sort_key key, int64_t nowMs, time_t wall);
  // Both, from one build.
  std::shared_ptr<const list_bodies> Bodies(int64_t nowMs, time_t wall);

  // The rebuild of the bodies: due when the list changed (its `version`),
  // at most once a second, one at a time. The program snapshots the list
  // when due, has the bodies built elsewhere and installs them; kNever when
  // nothing is to be done.
  int64_t RebuildDueAt() const;
  list_snapshot StartRebuild(int64_t nowMs, time_t wall);
  void Install(std::shared_ptr<const list_bodies> built);

  std::string MetricsText() const;
  bool MayReadMetrics(uint32_t client, bool viaProxy = false) const;

  static site_reply Plain(int status, const std::string& text);
  // A page or one of its files, never cached; an HTML page with the policy
  // that lets it load scripts, styles, images and connections from this
  // site only (no inline script or style).
  static site_reply Page(const std::string& contentType, std::shared_ptr<const std::string> body);
  // 405: every path takes GET and HEAD only.
  static site_reply NotAllowed();

  // More lines for /metrics (the live side's, set by the program).
  std::function<std::string()> moreMetrics;
  // A note for some rows (by EndpointKey of the source), such as where the
  // site's computer plays; read when a rebuild starts.
  std::function<std::unordered_map<uint64_t, std::string>()> rowNotes;

 private:
  // "Play now": 303 to the seat the last build chose (list_bodies::playNow),
  // or a page that says no seat is free and what to do next.
  site_reply PlayNow(int64_t nowMs, time_t wall);

  static constexpr int64_t kRebuildMs = 1000;
  const metaconf& config_;
  registry& list_;
  web_stats& stats_;
  std::shared_ptr<const list_bodies> bodies_;  // carries the versions it was built from
  int64_t builtAt_ = 0;     // when the last rebuild started
  bool rebuilding_ = false;
};

const char* StatusText(int status);

// The watch or play page for a live path: 404 unless its HOST:PORT is well
// formed (the method is checked before), and a short page that leads back to
// the list unless it names a listed server (`listed`). The page is the same
// for every address (its script reads the address from the location and
// opens its WebSocket there), so no outside text is ever written into it.
site_reply LivePage(const live_path& path, bool listed);

}  // namespace meta
