// The list's bodies (/servers.json and the list page in every order), built
// away from the thread that serves them: at 10,000 servers the seven bodies
// take over a hundred milliseconds, which requests arriving meanwhile would
// otherwise wait for. The serving thread copies the listed entries (a
// snapshot), one builder thread sorts and renders them, and the finished
// bodies go back to the io_context, where they replace the previous ones
// whole. A reader gets either the old set or the new one, never a mix, and
// never waits.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "list_render.h"

namespace boost {
namespace asio {
class io_context;
}
}  // namespace boost

namespace meta {

// A listed server as the registry holds it.
struct listed_server {
  endpoint source;
  announcement info;
  int rttMs = -1;
  time_t listedSince = 0;
  bool unverified = false;  // listed by PONGs only (see registry.h)
  std::string note;         // the site's word on it, for the page (server_row::note)
};

// What a build reads: its own copy of the listed entries, so that the
// builder thread touches nothing the serving thread changes. Only copied on
// the serving thread (about a millisecond at 10,000 servers); the rows, with
// their address texts, are made by the builder.
struct list_snapshot {
  std::vector<listed_server> servers;  // in the registry's order
  uint32_t publicAddress = 0;          // see ShownAddress
  time_t wall = 0;                     // "generated"
  uint64_t version = 0;                // the registry's versions they are from
  uint64_t listVersion = 0;
};
list_snapshot SnapshotOf(const registry& list, uint32_t publicAddress);
// Puts each note (by EndpointKey of the source) on its server's entry.
void AddNotes(const std::unordered_map<uint64_t, std::string>& notes, list_snapshot* snapshot);
// The rows readers see, in the registry's order: each server under the
// address it is shown at, and marked local when it is on this host only.
std::vector<server_row> RowsOf(const list_snapshot& snapshot);

// One build: /servers.json and the page in each order, from one snapshot, so
// that they always show the same list. Never changed once made.
struct list_bodies {
  uint64_t version = 0;
  uint64_t listVersion = 0;
  std::shared_ptr<const std::string> json;
  std::shared_ptr<const std::string> pages[kSortKeys];
  // Where "Play now" sends a newcomer (PlayNowWhere), chosen with the pages
  // so that it agrees with what they show; "" when no seat is free.
  std::string playNow;
};

// Sorts and renders; reads nothing but `snapshot`.
std::shared_ptr<const list_bodies> BuildListBodies(const list_snapshot& snapshot);

// One thread that builds one snapshot at a time.
class list_builder {
 public:
  using done_fn = std::function<void(std::shared_ptr<const list_bodies>)>;
  explicit list_builder(boost::asio::io_context& io);
  // Lets the build in progress finish, then joins the thread.
  ~list_builder();
  list_builder(const list_builder&) = delete;
  list_builder& operator=(const list_builder&) = delete;

  // Builds `snapshot` on the builder thread; `done` runs on the io_context
  // with the bodies, which keeps the io_context running until then. The
  // caller starts one build at a time.
  void Build(list_snapshot snapshot, done_fn done);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace meta
