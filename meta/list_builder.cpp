#include "list_builder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

namespace meta {

namespace asio = boost::asio;

std::shared_ptr<const list_bodies> BuildListBodies(const list_snapshot& snapshot) {
  auto built = std::make_shared<list_bodies>();
  built->version = snapshot.version;
  built->listVersion = snapshot.listVersion;
  // Each order sorts the rows as they came, as the pages always did, so
  // that rows that tie keep one order whatever was sorted before.
  std::vector<server_row> rows = snapshot.rows;
  SortRows(&rows, sort_key::address);
  built->json = std::make_shared<const std::string>(ServersJson(rows, snapshot.wall));
  for (int k = 0; k < kSortKeys; ++k) {
    sort_key key = static_cast<sort_key>(k);
    rows = snapshot.rows;
    SortRows(&rows, key);
    built->pages[k] = std::make_shared<const std::string>(ListPage(rows, key, snapshot.wall));
  }
  return built;
}

struct list_builder::impl {
  asio::io_context& io;
  asio::thread_pool thread{1};
  explicit impl(asio::io_context& i) : io(i) {}
};

list_builder::list_builder(asio::io_context& io) : impl_(std::make_unique<impl>(io)) {}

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
