// The HTTP side, on Boost.Beast over Boost.Asio. Sessions follow Beast's
// asynchronous server examples: each owns its socket and is kept alive by the
// shared_ptr its pending operation holds.
#include "web.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <set>
#include <unordered_map>

#include "clock.h"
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
  std::string value(header);
  size_t comma = value.rfind(',');
  std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
  size_t first = last.find_first_not_of(" \t"), end = last.find_last_not_of(" \t");
  uint32_t ip = 0;
  if (first == std::string::npos || !ParseAddress(last.substr(first, end - first + 1), &ip)) return proxy;
  return ip;
}

struct web::impl : std::enable_shared_from_this<web::impl> {
  asio::io_context& io;
  const metaconf& config;
  site& pages;
  web_stats& stats;
  live_hub* live = nullptr;
  tcp::acceptor acceptor;
  asio::steady_timer heartbeatTimer;
  bool stopped = false;
  std::unordered_map<uint32_t, int> perAddress;
  std::set<event_session*> streams;
  std::set<http_session*> sessions;

  impl(asio::io_context& i, const metaconf& c, site& p, web_stats& s)
      : io(i), config(c), pages(p), stats(s), acceptor(i), heartbeatTimer(i) {}

  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  void Refuse(tcp::socket socket, int status, const char* text);
  void Push(std::shared_ptr<const std::string> list);
  void Heartbeat();
  void Leave(uint32_t ip) {
    --stats.connections;
    auto it = perAddress.find(ip);
    if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
  }
};

// One event stream (/events): the current list at once, then every new list.
// Only the latest list waits while a write is in progress, so a slow reader
// never makes a backlog; one that accepts nothing for kWriteTimeout is cut.
class event_session : public std::enable_shared_from_this<event_session> {
 public:
  event_session(beast::tcp_stream stream, std::shared_ptr<web::impl> owner, uint32_t ip)
      : stream_(std::move(stream)), owner_(std::move(owner)), ip_(ip) {
    owner_->streams.insert(this);
    ++owner_->stats.eventStreams;
  }
  ~event_session() {
    owner_->streams.erase(this);
    --owner_->stats.eventStreams;
    owner_->Leave(ip_);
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
  uint32_t ip_;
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
  http_session(tcp::socket socket, std::shared_ptr<web::impl> owner, uint32_t ip)
      : stream_(std::move(socket)), owner_(std::move(owner)), ip_(ip), peer_(ip) {
    owner_->sessions.insert(this);
  }
  ~http_session() {
    owner_->sessions.erase(this);
    // A session that became an event stream handed its count over.
    if (!handedOver_) owner_->Leave(ip_);
  }

  void Start() { ReadRequest(); }

  void Close() { Shut(stream_); }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kBufferLimit};
  std::shared_ptr<web::impl> owner_;
  uint32_t ip_;    // the client, as the per-address limits count it
  uint32_t peer_;  // the connection's other end (the trusted proxy, or the client itself)
  bool handedOver_ = false;

  // Behind the trusted proxy, the connection counts as its client's from
  // the request on; false when that client has no room left.
  bool CountAs(uint32_t client) {
    if (client == ip_) return true;
    if (owner_->perAddress[client] >= owner_->config.connectionsperaddress) return false;
    ++owner_->perAddress[client];
    auto it = owner_->perAddress.find(ip_);
    if (it != owner_->perAddress.end() && --it->second <= 0) owner_->perAddress.erase(it);
    ip_ = client;
    return true;
  }
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const std::string> body_;  // kept while its response is written

  // Waits for the next request to begin, then reads it under the shorter limit.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadRequest();
    stream_.expires_after(std::chrono::seconds(owner_->config.idletimeout));
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_->config.maxheader));
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(std::chrono::seconds(owner_->config.requesttimeout));
    // The header first: what it took is its size as sent, and a header
    // refused is answered before any body is read.
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec,
                                                                                     std::size_t headerBytes) {
      if (ec || self->parser_->is_done() || self->HeaderRefused(headerBytes)) return self->OnRead(ec, headerBytes);
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self, headerBytes](beast::error_code ec, std::size_t) { self->OnRead(ec, headerBytes); });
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
    if (viaProxy && !CountAs(ForwardedClient(request["X-Forwarded-For"], peer_))) {
      ++owner_->stats.refusedPerAddress;
      return Send(site::Plain(503, "Too many connections from your address"), false, false);
    }
    if (owner_->live != nullptr && IsLiveRequest(request)) return BecomeLive(viaProxy);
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

  void BecomeEventStream(std::shared_ptr<const std::string> first) {
    handedOver_ = true;
    auto stream = std::make_shared<event_session>(std::move(stream_), owner_, ip_);
    stream->Start(std::move(first));
  }

  // A WebSocket to watch or play: web_socket.cpp takes the connection, and
  // with it the count of connections from its address.
  void BecomeLive(bool viaProxy) {
    handedOver_ = true;
    ++owner_->stats.requests;
    StartLive(std::move(stream_), parser_->release(), *owner_->live, live_peer{ip_, viaProxy},
              [owner = owner_, ip = ip_] { owner->Leave(ip); });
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
  if (!ec) {
    beast::error_code peerError;
    tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!peerError && peer.address().is_v4()) {
      uint32_t ip = peer.address().to_v4().to_uint();
      ++stats.accepted;
      if (stats.connections >= config.maxconnections) {
        ++stats.refusedConnections;
        Refuse(std::move(socket), 503, "Too many connections");
      } else if (perAddress[ip] >= config.connectionsperaddress && !(config.trustedproxy != 0 && ip == config.trustedproxy)) {
        ++stats.refusedPerAddress;
        Refuse(std::move(socket), 503, "Too many connections from your address");
      } else {
        ++stats.connections;
        ++perAddress[ip];
        std::make_shared<http_session>(std::move(socket), shared_from_this(), ip)->Start();
      }
    }
  }
  // Out of descriptors (or any other failure): keep accepting rather than stop.
  Accept();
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
  if (ec) {
    *error = ec.message();
    return false;
  }
  impl_->Accept();
  impl_->Heartbeat();
  return true;
}

int web::Port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void web::SetLive(live_hub* hub) { impl_->live = hub; }

void web::Push(std::shared_ptr<const std::string> list) { impl_->Push(std::move(list)); }

void web::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->heartbeatTimer.cancel();
  for (event_session* s : std::vector<event_session*>(impl_->streams.begin(), impl_->streams.end())) s->Close();
  for (http_session* s : std::vector<http_session*>(impl_->sessions.begin(), impl_->sessions.end())) s->Close();
}

}  // namespace meta
