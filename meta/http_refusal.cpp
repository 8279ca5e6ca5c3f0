/*
 * Turns a refusal into a small HTTP answer, either as bytes or sent over a connection that is then
 * closed. A sent one is written, its sending side shut, and the client's remaining input read and
 * dropped until it closes or the time is up.
 */
#include "http_refusal.h"

#include <array>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <sstream>
#include <utility>

namespace meta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long a refused connection is held at the most, the answer's writing
// and the draining after it together.
const auto kRefusalLinger = std::chrono::seconds(2);

http::response<http::string_body> RefusalResponse(const http_refusal& refusal) {
  http::response<http::string_body> response;
  response.result(static_cast<http::status>(refusal.status));
  response.version(11);
  response.set(http::field::server, "tessarin-meta");
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (refusal.retryAfter) response.set(http::field::retry_after, "10");
  response.body() = refusal.text + "\n";
  response.keep_alive(false);
  // Comes after the body is set, since it derives Content-Length from it.
  response.prepare_payload();
  return response;
}

// Owned only by the handlers of its pending operations. When the last one starts nothing new, the
// object dies, and the destructor reports the end once, whichever way it came.
class refused_connection : public std::enable_shared_from_this<refused_connection> {
 public:
  refused_connection(beast::tcp_stream stream, std::function<void()> onEnd)
      : stream_(std::move(stream)), onEnd_(std::move(onEnd)) {}
  ~refused_connection() {
    if (onEnd_) onEnd_();
  }

  void Start(const http_refusal& refusal) {
    response_ = RefusalResponse(refusal);
    // Set once and not renewed by Drain, so a client that keeps sending cannot stretch the time.
    stream_.expires_after(kRefusalLinger);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      beast::error_code ignored;
      // Closing with unread input can make TCP reset the connection and lose the answer, hence the
      // half-close and the draining.
      self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      self->Drain();
    });
  }

 private:
  beast::tcp_stream stream_;
  http::response<http::string_body> response_;
  std::array<char, 1024> sink_;
  std::function<void()> onEnd_;

  // Until the client closes, or the linger is over.
  void Drain() {
    stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->Drain();
    });
  }
};

}  // namespace

std::string RefusalBytes(const http_refusal& refusal) {
  std::ostringstream out;
  out << RefusalResponse(refusal);
  return out.str();
}

void SendRefusal(beast::tcp_stream stream, const http_refusal& refusal, std::function<void()> onEnd) {
  std::make_shared<refused_connection>(std::move(stream), std::move(onEnd))->Start(refusal);
}

}  // namespace meta
