#include "list_builder.h"

#include <malloc.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

namespace meta {

namespace asio = boost::asio;

list_snapshot SnapshotOf(const registry& list, uint32_t publicAddress) {
  list_snapshot snapshot;
  snapshot.servers.reserve(
      static_cast<size_t>(list.Count(entry_state::listed) + list.Count(entry_state::unverified)));
  for (const auto& item : list.Entries()) {
    const entry& e = item.second;
    if (e.state == entry_state::listed || e.state == entry_state::unverified)
      snapshot.servers.push_back({e.source, e.info, e.rttMs, e.listedSince, e.state == entry_state::unverified, ""});
  }
  snapshot.publicAddress = publicAddress;
  snapshot.version = list.version;
  snapshot.listVersion = list.listVersion;
  return snapshot;
}

void AddNotes(const std::unordered_map<uint64_t, std::string>& notes, list_snapshot* snapshot) {
  if (notes.empty()) return;  // the usual case: nothing to look up for 10,000 rows
  for (listed_server& s : snapshot->servers) {
    auto it = notes.find(EndpointKey(s.source));
    if (it != notes.end()) s.note = it->second;
  }
}

std::vector<server_row> RowsOf(const list_snapshot& snapshot) {
  std::vector<server_row> rows;
  rows.reserve(snapshot.servers.size());
  for (const listed_server& s : snapshot.servers) {
    server_row r;
    r.address = AddressText(ShownAddress(s.source.ip, snapshot.publicAddress));
    r.local = IsLoopback(s.source.ip) && snapshot.publicAddress == 0;
    r.port = s.source.port;
    r.info = s.info;
    r.rttMs = s.rttMs;
    r.listedSince = s.listedSince;
    r.unverified = s.unverified;
    r.note = s.note;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::shared_ptr<const list_bodies> BuildListBodies(const list_snapshot& snapshot) {
  auto built = std::make_shared<list_bodies>();
  built->version = snapshot.version;
  built->listVersion = snapshot.listVersion;
  const std::vector<server_row> listed = RowsOf(snapshot);
  // Each order sorts the rows as they came, as the pages always did, so
  // that rows that tie keep one order whatever was sorted before.
  std::vector<server_row> rows = listed;
  SortRows(&rows, sort_key::address);
  built->json = std::make_shared<const std::string>(ServersJson(rows, snapshot.wall));
  for (int k = 0; k < kSortKeys; ++k) {
    sort_key key = static_cast<sort_key>(k);
    rows = listed;
    SortRows(&rows, key);
    built->pages[k] = std::make_shared<const std::string>(ListPage(rows, key, snapshot.wall));
    if (key == sort_key::waiting) built->playNow = PlayNowWhere(rows);
  }
  return built;
}

struct list_builder::impl {
  asio::io_context& io;
  asio::thread_pool thread{1};
  explicit impl(asio::io_context& i) : io(i) {}
};

namespace {

// A set of bodies is some 20 MB at 10,000 servers, made on the builder's
// thread and let go of on the serving thread. Left to itself, glibc raises
// its mapping threshold to the size of the first large block freed, and from
// then on keeps every old set's memory in the builder's heap: the process
// grows to three sets and more. Blocks of a megabyte and more are mapped on
// their own instead, so that an old set goes back to the system as soon as
// its last reader is done with it.
const int kMappedFrom = 1 << 20;

}  // namespace

list_builder::list_builder(asio::io_context& io) : impl_(std::make_unique<impl>(io)) {
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

list_builder::~list_builder() { impl_->thread.join(); }

void list_builder::Build(list_snapshot snapshot, done_fn done) {
  asio::io_context& io = impl_->io;
  // Counted as the io_context's work until `done` is queued there, so that
  // its run() does not return while the bodies are on their way.
  auto busy = asio::make_work_guard(io);
  asio::post(impl_->thread, [&io, snapshot = std::move(snapshot), done = std::move(done), busy]() mutable {
    std::shared_ptr<const list_bodies> built = BuildListBodies(snapshot);
    asio::post(io, [done = std::move(done), built = std::move(built)] { done(built); });
    busy.reset();
  });
}

}  // namespace meta
