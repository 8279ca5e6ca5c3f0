// Each WebSocket follows the shape of Beast's asynchronous WebSocket server
// example: a session owned by the shared_ptr its pending operations hold.
#include "web_socket.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>

#include "http_refusal.h"
#include "live_path.h"
#include "request_checks.h"

namespace meta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

const auto kHandshakeTimeout = std::chrono::seconds(10);
const auto kIdleTimeout = std::chrono::seconds(30);  // pinged at half of it; gone when silent
const auto kWriteTimeout = std::chrono::seconds(10);  // a browser that takes nothing this long is closed
const std::size_t kLargestMessage = 2048;             // what a browser sends is short
const int kSendBuffer = 64 * 1024;                    // room for many whole pictures

class live_session : public live_link, public std::enable_shared_from_this<live_session> {
 public:
  live_session(beast::tcp_stream stream, live_stats& stats, std::function<void()> onEnd)
      : ws_(std::move(stream)), writeTimer_(ws_.get_executor()), stats_(stats), onEnd_(std::move(onEnd)) {}

  ~live_session() override {
    if (source_) source_->Detach(this);
    if (onEnd_) onEnd_();
  }

  void Start(live_http_request request, std::shared_ptr<live_source> source,
             std::shared_ptr<const std::string> refusal) {
    source_ = std::move(source);
    refusal_ = std::move(refusal);
    beast::get_lowest_layer(ws_).expires_never();
    // A fixed send buffer: a browser that takes nothing is noticed within
    // seconds (the kernel would otherwise grow the buffer to megabytes first),
    // and thousands of viewers keep a bounded amount of kernel memory.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    // Each state message goes out at once. With Nagle's algorithm a message
    // that follows the previous one within the browser's delayed ACK (40 ms
    // on Linux) would wait for that ACK: a page a frame or four behind.
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = kIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "tessarin-meta"); }));
    ws_.read_message_max(kLargestMessage);
    auto held = std::make_shared<live_http_request>(std::move(request));
    ws_.async_accept(*held, [self = shared_from_this(), held](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Deliver(std::shared_ptr<const std::string> message) override {
    if (closing_ || !open_) return;
    if (writing_) {
      // Only the latest picture waits: the whole of it, when the browser can take it.
      stale_ = true;
      return;
    }
    Write(std::move(message));
  }

  void Close() override {
    if (closing_) return;
    closing_ = true;
    if (!writing_ && open_) SayGoodbye();
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer writeTimer_;
  live_stats& stats_;
  std::function<void()> onEnd_;
  std::shared_ptr<live_source> source_;
  std::shared_ptr<const std::string> refusal_;
  std::shared_ptr<const std::string> current_;
  beast::flat_buffer in_;
  bool open_ = false;
  bool writing_ = false;
  bool stale_ = false;
  bool closing_ = false;

  void OnAccept(beast::error_code ec) {
    if (ec) {
      source_.reset();
      return;
    }
    open_ = true;
    if (refusal_) {
      // Refused in plain words: the one message, then goodbye.
      Write(refusal_);
      closing_ = true;
      source_.reset();
      return;
    }
    Read();
    source_->Attach(this);
  }

  void Write(std::shared_ptr<const std::string> message) {
    writing_ = true;
    current_ = std::move(message);
    ws_.text(true);
    writeTimer_.expires_after(kWriteTimeout);
    writeTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || !self->writing_) return;
      ++self->stats_.slowViewersClosed;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
    ws_.async_write(asio::buffer(*current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnWrite(ec);
    });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    current_.reset();
    writeTimer_.cancel();
    if (ec) return Gone();
    if (closing_) return SayGoodbye();
    if (stale_ && source_) {
      stale_ = false;
      Write(source_->FullPicture());
    }
  }

  void SayGoodbye() {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Gone();
      if (self->source_ && !self->closing_ && self->ws_.got_text())
        self->source_->Received(self.get(), beast::buffers_to_string(self->in_.data()));
      self->in_.consume(self->in_.size());
      self->Read();
    });
  }

  // The browser is gone: tell the source now, not when the last handler lets go.
  void Gone() {
    open_ = false;
    closing_ = true;
    if (source_) {
      source_->Detach(this);
      source_.reset();
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
};

}  // namespace

bool IsLiveRequest(const live_http_request& request) {
  live_path path;
  return websocket::is_upgrade(request) && ParseLivePath(std::string(request.target()), &path) &&
         !path.where.empty();
}

void StartLive(beast::tcp_stream stream, live_http_request request, live_hub& hub, live_peer peer,
               std::function<void()> onEnd) {
  // Before the hub is asked: a page on another name that resolves here
  // (DNS rebinding) is this site's origin to the browser.
  if (!hub.HostAllowed(std::string(request[http::field::host]))) {
    ++hub.stats.hostRefused;
    return SendRefusal(std::move(stream), http_refusal{403, kHostRefusal, false}, std::move(onEnd));
  }
  live_request asked;
  live_path path;
  ParseLivePath(std::string(request.target()), &path);
  asked.where = path.where;
  asked.play = path.play;
  asked.origin = std::string(request[http::field::origin]);
  asked.host = std::string(request[http::field::host]);
  asked.client = peer.client;
  asked.viaProxy = peer.viaProxy;
  live_admission admitted = hub.Admit(asked);
  // Refused before it became a WebSocket: one HTTP answer, then closed.
  if (admitted.status != 0)
    return SendRefusal(std::move(stream), http_refusal{admitted.status, admitted.text, false}, std::move(onEnd));
  auto session = std::make_shared<live_session>(std::move(stream), hub.stats, std::move(onEnd));
  session->Start(std::move(request), std::move(admitted.source), std::move(admitted.refusal));
}

}  // namespace meta
