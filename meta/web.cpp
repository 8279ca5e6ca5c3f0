// The HTTP side, on Boost.Beast over Boost.Asio. Sessions follow Beast's
// asynchronous server examples: each owns its socket and is kept alive by the
// shared_ptr its pending operation holds.
#include "web.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <set>
#include <unordered_map>

#include "clock.h"
#include "connection_places.h"
#include "history_site.h"
#include "http_refusal.h"
#include "request_checks.h"
#include "web_socket.h"

namespace meta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

const std::size_t kBodyLimit = 4096;            // requests carry no body worth reading
// What one connection may hold of requests not yet answered: the largest
// header the settings allow and a body.
const std::size_t kBufferLimit = 65536 + kBodyLimit + 1024;
const auto kWriteTimeout = std::chrono::seconds(10);
const auto kHeartbeat = std::chrono::seconds(30);  // a comment to idle event streams
// What the kernel may hold of one connection's answers (it doubles this, so
// some 128 kB): a reader that takes nothing stops the writing within that,
// and is cut after kWriteTimeout, instead of letting the kernel grow the
// buffer to megabytes first. The WebSockets have the same.
const int kSendBuffer = 64 * 1024;
// Out of descriptors or memory, with no one to give way: how long accepting
// waits before it tries again (the connections wait in the listen queue).
const auto kAcceptPause = std::chrono::milliseconds(200);

// Ends a connection at once; its pending operations complete with an error.
void Shut(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

// The values of the request's Transfer-Encoding fields, one a field.
std::vector<std::string> TransferEncodings(const http::request<http::string_body>& request) {
  std::vector<std::string> values;
  auto fields = request.equal_range(http::field::transfer_encoding);
  for (auto it = fields.first; it != fields.second; ++it) values.emplace_back(it->value());
  return values;
}

}  // namespace

class http_session;
class event_session;

// The client a trusted proxy names: the last X-Forwarded-For entry (the one
// the proxy added; earlier ones are whatever the client claimed). The proxy's
// own address when there is none or it is not an IPv4 address.
uint32_t ForwardedClient(beast::string_view header, uint32_t proxy) {
  if (header.empty()) return proxy;
  std::string value(header);
  size_t comma = value.rfind(',');
  std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
  size_t first = last.find_first_not_of(" \t"), end = last.find_last_not_of(" \t");
  uint32_t ip = 0;
  if (first == std::string::npos || !ParseAddress(last.substr(first, end - first + 1), &ip)) return proxy;
  return ip;
}

// The same for a whole request: a proxy appends its entry to the last
// X-Forwarded-For line, or adds a line of its own after the client's.
uint32_t ForwardedClient(const http::request<http::string_body>& request, uint32_t proxy) {
  beast::string_view last;
  auto lines = request.equal_range("X-Forwarded-For");
  for (auto line = lines.first; line != lines.second; ++line) last = line->value();
  return ForwardedClient(last, proxy);
}

struct web::impl : std::enable_shared_from_this<web::impl> {
  asio::io_context& io;
  const metaconf& config;
  site& pages;
  web_stats& stats;
  live_hub* live = nullptr;
  history_site* history = nullptr;
  tcp::acceptor acceptor;
  asio::steady_timer heartbeatTimer;
  asio::steady_timer pauseTimer;
  bool stopped = false;
  connection_places places;
  // A descriptor held back for the moment all others are taken: closed, it
  // lets one newcomer in to be told 503 rather than left unanswered.
  int spare = -1;
  std::set<event_session*> streams;
  std::set<http_session*> sessions;
  std::unordered_map<place_id, http_session*> byPlace;

  impl(asio::io_context& i, const metaconf& c, site& p, web_stats& s)
      : io(i),
        config(c),
        pages(p),
        stats(s),
        acceptor(i),
        heartbeatTimer(i),
        pauseTimer(i),
        places(place_limits{c.maxconnections, c.connectionsperaddress, c.connectionsperprefix}) {}

  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  void Admit(tcp::socket socket, uint32_t ip);
  void Refuse(tcp::socket socket, int status, const char* text);
  void AtDescriptorLimit(beast::error_code ec);
  bool RefuseWithSpare();
  void PauseAccepting();
  void OpenSpare();
  void CloseSpare();
  void Evict(place_id victim, place_state state);
  void Push(std::shared_ptr<const std::string> list);
  void Heartbeat();
  peer_kind KindOf(uint32_t ip) const {
    if (config.trustedproxy != 0 && ip == config.trustedproxy) return peer_kind::trusted_proxy;
    return pages.MayReadMetrics(ip) ? peer_kind::operator_host : peer_kind::other;
  }
  void Leave(place_id id) {
    places.Leave(id);
    stats.connections = places.Open();
  }
};

// One event stream (/events): the current list at once, then every new list.
// Only the latest list waits while a write is in progress, so a slow reader
// never makes a backlog; one that accepts nothing for kWriteTimeout is cut.
class event_session : public std::enable_shared_from_this<event_session> {
 public:
  event_session(beast::tcp_stream stream, std::shared_ptr<web::impl> owner, place_id place)
      : stream_(std::move(stream)), owner_(std::move(owner)), place_(place) {
    owner_->streams.insert(this);
    ++owner_->stats.eventStreams;
  }
  ~event_session() {
    owner_->streams.erase(this);
    --owner_->stats.eventStreams;
    owner_->Leave(place_);
  }

  void Start(std::shared_ptr<const std::string> first) {
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    header->set(http::field::content_type, "text/event-stream");
    header->set(http::field::cache_control, "no-store");
    // The stream ends when the connection does: no length, no chunks.
    header->keep_alive(false);
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *header, [self = shared_from_this(), header, first](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Offer(first);
      self->Read();
    });
  }

  // A new list to send (null: a heartbeat comment).
  void Offer(std::shared_ptr<const std::string> list) {
    if (writing_) {
      if (list) pending_ = std::move(list);
      return;
    }
    writing_ = true;
    current_ = std::move(list);
    static const char kData[] = "data: ", kEnd[] = "\n\n", kComment[] = ":\n\n";
    std::array<asio::const_buffer, 3> buffers;
    if (current_)
      buffers = {asio::buffer(kData, 6), asio::buffer(*current_), asio::buffer(kEnd, 2)};
    else
      buffers = {asio::buffer(kComment, 3), asio::const_buffer(), asio::const_buffer()};
    stream_.expires_after(kWriteTimeout);
    asio::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->current_.reset();
      if (ec) {
        if (ec == beast::error::timeout) ++self->owner_->stats.slowReaders;
        return self->Close();
      }
      if (self->pending_) self->Offer(std::move(self->pending_));
    });
  }

  void Close() { Shut(stream_); }

 private:
  beast::tcp_stream stream_;
  std::shared_ptr<web::impl> owner_;
  place_id place_;
  std::array<char, 512> discard_;

  // A read stays pending for the stream's whole life: it holds the session
  // while no write is in progress, and it ends when the viewer goes away.
  // It reads the socket itself, apart from the timeout of the writes.
  void Read() {
    stream_.socket().async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec,
                                                                                          std::size_t) {
      if (ec) return self->Close();
      self->Read();
    });
  }
  bool writing_ = false;
  std::shared_ptr<const std::string> current_;
  std::shared_ptr<const std::string> pending_;
};

// One keep-alive connection: requests one after another, each to finish within
// requesttimeout once its first byte came, with up to idletimeout between them.
class http_session : public std::enable_shared_from_this<http_session> {
 public:
  http_session(tcp::socket socket, std::shared_ptr<web::impl> owner, uint32_t ip, place_id place)
      : stream_(std::move(socket)), owner_(std::move(owner)), ip_(ip), peer_(ip), place_(place) {
    owner_->sessions.insert(this);
    owner_->byPlace[place_] = this;
  }
  ~http_session() {
    owner_->sessions.erase(this);
    owner_->byPlace.erase(place_);
    // A session that became an event stream handed its place over.
    if (!handedOver_) owner_->Leave(place_);
  }

  void Start() { ReadRequest(); }

  void Close() { Shut(stream_); }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kBufferLimit};
  std::shared_ptr<web::impl> owner_;
  uint32_t ip_;    // the client, as the per-address limits count it
  uint32_t peer_;  // the connection's other end (the trusted proxy, or the client itself)
  place_id place_;
  bool handedOver_ = false;

  // Behind the trusted proxy, the connection counts as its client's from
  // the request on (the proxy's own, with the same limits, when the request
  // names none); false when that client has no room left.
  bool CountAs(uint32_t client) {
    if (!owner_->places.CountAs(place_, client)) return false;
    ip_ = client;
    return true;
  }
  void Now(place_state state) { owner_->places.Enter(place_, state, NowMs()); }
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const std::string> body_;  // kept while its response is written

  // Waits for the next request to begin, then reads it under the shorter limit.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadRequest();
    Now(place_state::idle);
    stream_.expires_after(std::chrono::seconds(owner_->config.idletimeout));
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    Now(place_state::unfinished);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_->config.maxheader));
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(std::chrono::seconds(owner_->config.requesttimeout));
    // The header first: what it took is its size as sent, and a header
    // refused is answered before any body is read.
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec,
                                                                                     std::size_t headerBytes) {
      if (ec || self->parser_->is_done() || self->HeaderRefused(headerBytes)) {
        self->Now(place_state::answering);
        return self->OnRead(ec, headerBytes);
      }
      http::async_read(self->stream_, self->buffer_, *self->parser_, [self, headerBytes](beast::error_code ec, std::size_t) {
        self->Now(place_state::answering);
        self->OnRead(ec, headerBytes);
      });
    });
  }

  // Beast counts its header_limit from the end of the request line: the
  // whole header is measured here.
  bool HeaderRefused(std::size_t headerBytes) {
    return HeaderTooLarge(headerBytes, owner_->config.maxheader) ||
           !TransferEncodingAcceptable(TransferEncodings(parser_->get()));
  }

  void OnRead(beast::error_code ec, std::size_t headerBytes) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset)
      return Close();
    if (ec == beast::error::timeout) {
      ++owner_->stats.timedOut;
      return Close();
    }
    if (ec == http::error::header_limit || (!ec && HeaderTooLarge(headerBytes, owner_->config.maxheader))) {
      ++owner_->stats.headerTooLarge;
      return Send(site::Plain(431, "Request header too large"), false, false);
    }
    if (ec) {
      // A fault of the connection ends it; a request the parser refused gets 400.
      if (&ec.category() != &http::make_error_code(http::error::bad_target).category()) return Close();
      ++owner_->stats.badRequests;
      return Send(site::Plain(400, "Bad request"), false, false);
    }
    http::request<http::string_body>& request = parser_->get();
    if (!TransferEncodingAcceptable(TransferEncodings(request))) {
      ++owner_->stats.badRequests;
      return Send(site::Plain(400, "Bad request"), false, false);
    }
    bool viaProxy = owner_->config.trustedproxy != 0 && peer_ == owner_->config.trustedproxy;
    if (viaProxy && !CountAs(ForwardedClient(request, peer_))) {
      ++owner_->stats.refusedPerAddress;
      return Send(site::Plain(503, "Too many connections from your address"), false, false);
    }
    if (owner_->live != nullptr && IsLiveRequest(request)) return BecomeLive(viaProxy);
    if (owner_->history != nullptr && history_site::Handles(std::string(request.target())))
      return AskHistory(request, viaProxy);
    site_reply reply = owner_->pages.Respond(std::string(request.method_string()), std::string(request.target()),
                                             ip_, NowMs(), WallNow(), viaProxy);
    if (reply.status == 400) ++owner_->stats.badRequests;
    if (reply.eventStream && request.method() == http::verb::get) {
      if (HostNamesSite(std::string(request[http::field::host]), owner_->config.sitename))
        return BecomeEventStream(reply.body);
      // Asked by a name not the site's (DNS rebinding): pages only.
      if (owner_->live != nullptr) ++owner_->live->stats.hostRefused;
      return Send(site::Plain(403, kHostRefusal), request.keep_alive(), false);
    }
    Send(reply, request.keep_alive(), request.method() == http::verb::head);
  }

  // The games kept: answered from the store's threads (history_site.h),
  // then sent from this connection's own.
  void AskHistory(const http::request<http::string_body>& request, bool viaProxy) {
    ++owner_->stats.requests;
    bool keepAlive = request.keep_alive(), head = request.method() == http::verb::head;
    auto executor = stream_.get_executor();
    bool gzip = std::string(request[http::field::accept_encoding]).find("gzip") != std::string::npos;
    owner_->history->Respond(std::string(request.method_string()), std::string(request.target()), ip_, viaProxy,
                             std::string(request["X-Tessarin-Forget"]), gzip,
                             [self = shared_from_this(), executor, keepAlive, head](site_reply reply) {
                               asio::post(executor, [self, reply = std::move(reply), keepAlive, head] {
                                 self->Send(reply, keepAlive, head);
                               });
                             });
  }

  void BecomeEventStream(std::shared_ptr<const std::string> first) {
    if (!owner_->places.BecomeLongLived(place_)) return RefuseLongLived();
    handedOver_ = true;
    auto stream = std::make_shared<event_session>(std::move(stream_), owner_, place_);
    stream->Start(std::move(first));
  }

  // A WebSocket to watch or play: web_socket.cpp takes the connection, and
  // with it its place.
  void BecomeLive(bool viaProxy) {
    if (!owner_->places.BecomeLongLived(place_)) return RefuseLongLived();
    handedOver_ = true;
    ++owner_->stats.requests;
    StartLive(std::move(stream_), parser_->release(), *owner_->live, live_peer{ip_, viaProxy},
              [owner = owner_, place = place_] { owner->Leave(place); });
  }

  // The places of event streams and WebSockets are taken: those left are
  // for plain requests. Its place is free at once, as a connection refused
  // when accepted takes none: one that would stream, refused again and
  // again, must not keep the plain places busy with its refusals.
  void RefuseLongLived() {
    ++owner_->stats.refusedLongLived;
    owner_->Leave(place_);
    site_reply reply = site::Plain(503, "Too many connections");
    reply.headers.push_back({"Retry-After", "10"});
    Send(reply, false, false);
  }

  void Send(const site_reply& reply, bool keepAlive, bool head) {
    auto response = std::make_shared<http::response<http::span_body<const char>>>(
        static_cast<http::status>(reply.status), 11);
    response->set(http::field::server, "tessarin-meta");
    response->set(http::field::content_type, reply.contentType);
    for (const auto& h : reply.headers) response->set(h.first, h.second);
    body_ = reply.body;
    std::size_t size = body_ ? body_->size() : 0;
    if (!head && body_) response->body() = boost::beast::span<const char>(body_->data(), size);
    response->content_length(size);
    response->keep_alive(keepAlive);
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keepAlive](beast::error_code ec, std::size_t) {
                        self->body_.reset();
                        if (ec || !keepAlive) return self->Close();
                        self->WaitForRequest();
                      });
  }
};

void web::impl::Accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    self->OnAccept(ec, std::move(socket));
  });
}

// A connection over a limit: one answer that says when to come back.
void web::impl::Refuse(tcp::socket socket, int status, const char* text) {
  SendRefusal(beast::tcp_stream(std::move(socket)), http_refusal{status, text, true});
}

void web::impl::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (stopped) return;
  if (ec) return AtDescriptorLimit(ec);
  beast::error_code peerError;
  tcp::endpoint peer = socket.remote_endpoint(peerError);
  if (!peerError && peer.address().is_v4()) Admit(std::move(socket), peer.address().to_v4().to_uint());
  Accept();
}

void web::impl::Admit(tcp::socket socket, uint32_t ip) {
  ++stats.accepted;
  connection_places::admission a = places.Join(ip, KindOf(ip), NowMs());
  if (a.evicted != 0) Evict(a.evicted, a.evictedState);
  switch (a.refused) {
    case place_refusal::none:
      break;
    case place_refusal::address:
      ++stats.refusedPerAddress;
      return Refuse(std::move(socket), 503, "Too many connections from your address");
    case place_refusal::prefix:
      ++stats.refusedPerPrefix;
      return Refuse(std::move(socket), 503, "Too many connections from your network");
    case place_refusal::total:
    case place_refusal::long_lived:
      ++stats.refusedConnections;
      return Refuse(std::move(socket), 503, "Too many connections");
  }
  stats.connections = places.Open();
  beast::error_code ignored;
  socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  std::make_shared<http_session>(std::move(socket), shared_from_this(), ip, a.id)->Start();
}

// A connection that gave way to a newcomer: its place is free already.
void web::impl::Evict(place_id victim, place_state state) {
  ++(state == place_state::idle ? stats.evictedIdle : stats.evictedUnfinished);
  stats.connections = places.Open();
  auto it = byPlace.find(victim);
  if (it != byPlace.end()) it->second->Close();
}

// Accepting failed. Out of descriptors, a connection that gives way frees
// one for the newcomer; else the spare one lets it in to be refused. Out of
// memory, or with neither, accepting waits a moment: asking again at once
// would only fail again, as fast as the processor allows.
void web::impl::AtDescriptorLimit(beast::error_code ec) {
  bool descriptors =
      ec == asio::error::no_descriptors || ec == beast::error_code(ENFILE, asio::error::get_system_category());
  bool memory = ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  if (!descriptors && !memory) return Accept();  // that one connection's fault (aborted, ...)
  if (descriptors) {
    place_state state = place_state::idle;
    place_id victim = places.GiveWay(NowMs(), &state);
    if (victim != 0) {
      Evict(victim, state);
      return Accept();
    }
    if (RefuseWithSpare()) return Accept();
  }
  PauseAccepting();
}

// The newcomer takes the spare descriptor, is told 503 and closed at once
// (no waiting for it to read: the descriptor is wanted back). What it sent
// is read first, so that the close is an orderly one, not a reset that
// could make it lose the answer. True when that was done, or nobody waited.
bool web::impl::RefuseWithSpare() {
  if (spare < 0) return false;
  CloseSpare();
  int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  int failure = errno;
  if (fd < 0) {
    OpenSpare();
    return failure == EAGAIN || failure == EWOULDBLOCK;
  }
  ++stats.accepted;
  ++stats.refusedDescriptors;
  static const std::string answer = RefusalBytes(http_refusal{503, "Too many connections", true});
  std::array<char, 4096> sent;
  int reads = 0;
  while (reads++ < 4 && ::recv(fd, sent.data(), sent.size(), 0) > 0) continue;
  // A fresh socket takes these few hundred bytes at once; should it not,
  // there is nothing better to do than close it.
  ssize_t written = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  static_cast<void>(written);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  OpenSpare();
  return true;
}

void web::impl::PauseAccepting() {
  ++stats.acceptPauses;
  pauseTimer.expires_after(kAcceptPause);
  pauseTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->stopped) return;
    if (self->spare < 0) self->OpenSpare();
    self->Accept();
  });
}

void web::impl::OpenSpare() {
  if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void web::impl::CloseSpare() {
  if (spare >= 0) ::close(spare);
  spare = -1;
}

void web::impl::Push(std::shared_ptr<const std::string> list) {
  if (stopped) return;
  // Offer may end a session: walk a copy of the set.
  std::vector<std::shared_ptr<event_session>> viewers;
  for (event_session* s : streams) viewers.push_back(s->shared_from_this());
  for (auto& s : viewers) s->Offer(list);
}

void web::impl::Heartbeat() {
  heartbeatTimer.expires_after(kHeartbeat);
  heartbeatTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->stopped) return;
    std::vector<std::shared_ptr<event_session>> viewers;
    for (event_session* s : self->streams) viewers.push_back(s->shared_from_this());
    for (auto& s : viewers) s->Offer(nullptr);
    self->Heartbeat();
  });
}

web::web(asio::io_context& io, const metaconf& config, site& pages, web_stats& stats)
    : impl_(std::make_shared<impl>(io, config, pages, stats)) {}

web::~web() { Stop(); }

bool web::Open(std::string* error) {
  beast::error_code ec;
  tcp::endpoint where(asio::ip::address_v4(impl_->config.listen), static_cast<unsigned short>(impl_->config.httpport));
  impl_->acceptor.open(where.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(where, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The spare descriptor is refused through with a plain accept() that must
  // not wait.
  if (!ec) impl_->acceptor.non_blocking(true, ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  impl_->OpenSpare();
  impl_->Accept();
  impl_->Heartbeat();
  return true;
}

int web::Port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void web::SetLive(live_hub* hub) { impl_->live = hub; }

void web::SetHistory(history_site* history) { impl_->history = history; }

void web::Push(std::shared_ptr<const std::string> list) { impl_->Push(std::move(list)); }

void web::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->heartbeatTimer.cancel();
  impl_->pauseTimer.cancel();
  impl_->CloseSpare();
  for (event_session* s : std::vector<event_session*>(impl_->streams.begin(), impl_->streams.end())) s->Close();
  for (http_session* s : std::vector<http_session*>(impl_->sessions.begin(), impl_->sessions.end())) s->Close();
}

}  // namespace meta
