// The web side: HTTP/1.1 on one TCP port, served from the program's one
// io_context on its one thread, beside the UDP side. Each connection is a
// session object owned by the asynchronous operations that hold it; the
// answers themselves come from `site`. This header keeps the HTTP library
// out of its includers: only web.cpp, web_socket.cpp and http_refusal.cpp
// include it, since it is slow to compile.
#pragma once

#include <memory>
#include <string>

#include "metaconf.h"
#include "site.h"

namespace boost {
namespace asio {
class io_context;
}
}  // namespace boost

namespace meta {

class live_hub;
class history_site;

class web {
 public:
  web(boost::asio::io_context& io, const metaconf& config, site& pages, web_stats& stats);
  ~web();
  // Binds and listens on `listen`:`httpport`; false with a message on failure.
  bool Open(std::string* error);
  // The port it listens on (useful when httpport is 0).
  int Port() const;
  // A new list for the viewers of /events. The program calls it when the
  // listed servers changed, with each rebuilt list: at most once a second.
  void Push(std::shared_ptr<const std::string> list);
  // Where WebSocket requests to /watch/ and /play/ go (none: answered as pages).
  void SetLive(live_hub* hub);
  // Where /games, /players/ and their JSON go (none: answered as pages).
  void SetHistory(history_site* history);
  // Stops accepting and closes every connection.
  void Stop();

  // The sessions' shared state, defined in web.cpp.
  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

}  // namespace meta
