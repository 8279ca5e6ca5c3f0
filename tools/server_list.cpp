// The one source file of the tools that speaks HTTP and JSON (Boost.Beast
// and nlohmann-json, which compile slowly: keep them here).
#include "server_list.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>

#include "terminal.h"

namespace tessarin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A list of ten thousand servers is about a megabyte.
constexpr std::uint64_t kLargestBody = 16 * 1024 * 1024;

// The state of one GET, driven by the io_context's handlers.
struct Fetch {
  // Both the resolver and the stream run on this context, so it must outlive the Fetch; Get
  // declares it first for that reason.
  explicit Fetch(asio::io_context& context) : resolver(context), stream(context) {}

  tcp::resolver resolver;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  // A parser rather than a plain response, because the limit on the body is set on it.
  http::response_parser<http::string_body> parser;
  beast::error_code failure;
  // Names the step that failed and begins the error text; nullptr once `done` is set means that
  // the whole exchange succeeded.
  const char* failedAt = nullptr;
  bool done = false;
  bool loopback = false;

  void Fail(const beast::error_code& code, const char* what) {
    failure = code;
    failedAt = what;
    done = true;
  }
};

// Copies one field if it is there and has the right type. Otherwise it returns false and leaves
// `value` alone, so the caller's default stands. The type is checked before get, which would throw
// on a mismatch.
template <typename T>
bool Read(const nlohmann::json& entry, const char* key, T& value) {
  auto found = entry.find(key);
  if (found == entry.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, int>) {
    if (!found->is_number_integer()) return false;
    long long number = found->get<long long>();
    // Bounded before the cast to int: 3000000000 is refused, not narrowed into some other number.
    if (number < -1000000 || number > 1000000) return false;
    value = static_cast<int>(number);
    return true;
  } else {
    if (!found->is_string()) return false;
  }
  value = found->get<T>();
  return true;
}

// One GET; `tooLarge` tells a body beyond the limit from other failures.
bool Get(const std::string& host, int port, const std::string& target, int timeoutMs, std::uint64_t largestBody,
         std::string& body, bool& loopback, std::string& error, bool& tooLarge) {
  asio::io_context context;
  Fetch fetch(context);
  // Must be set before the read starts; a body beyond it ends the read with body_limit, which is
  // tested for below.
  fetch.parser.body_limit(largestBody);
  fetch.request.method(http::verb::get);
  fetch.request.target(target);
  fetch.request.version(11);
  fetch.request.set(http::field::host, host);
  fetch.request.set(http::field::user_agent, "tessarin-tools");
  fetch.request.set(http::field::connection, "close");
  // Set once, so connecting, sending and reading share a single deadline instead of getting the
  // full time each.
  fetch.stream.expires_after(std::chrono::milliseconds(timeoutMs));

  // Each step starts the next from its own handler, and only when it succeeded; the first failure
  // calls Fail and ends the chain. The handlers run inside run_for below, on this thread, and use
  // `fetch` by reference.
  fetch.resolver.async_resolve(host, std::to_string(port), [&](beast::error_code code, tcp::resolver::results_type found) {
    if (code) return fetch.Fail(code, "cannot find");
    fetch.stream.async_connect(found, [&](beast::error_code code, const tcp::endpoint& peer) {
      if (code) return fetch.Fail(code, "cannot reach");
      // Taken from the peer actually connected to, not from the host's name, which may resolve to
      // several addresses.
      fetch.loopback = peer.address().is_loopback();
      http::async_write(fetch.stream, fetch.request, [&](beast::error_code code, std::size_t) {
        if (code) return fetch.Fail(code, "cannot ask");
        http::async_read(fetch.stream, fetch.buffer, fetch.parser, [&](beast::error_code code, std::size_t) {
          if (code) return fetch.Fail(code, "no answer from");
          fetch.done = true;
        });
      });
    });
  });
  // The resolver has no deadline of its own: the loop gives up at the same time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 200);
  // Runs in slices of 50 ms so that a stop request is noticed soon, even while the network is
  // silent.
  while (!fetch.done && !StopRequested() && std::chrono::steady_clock::now() < deadline && !context.stopped())
    context.run_for(std::chrono::milliseconds(50));
  // No handler has reported an outcome here, so the reason must come from what ended the loop: a
  // stop request or the deadline.
  if (!fetch.done) {
    error = StopRequested() ? "interrupted" : "no answer in time";
    return false;
  }
  // Set before the failure returns below, as FetchHttp needs it exactly then.
  tooLarge = fetch.failure == http::error::body_limit;
  if (fetch.failedAt != nullptr) {
    error = std::string(fetch.failedAt) + " it: " + fetch.failure.message();
    return false;
  }
  const auto& response = fetch.parser.get();
  // Only a 200 counts; a redirect is reported as a failure and not followed.
  if (response.result() != http::status::ok) {
    error = "it answered " + std::to_string(response.result_int()) + " for " + target;
    return false;
  }
  body = response.body();
  loopback = fetch.loopback;
  return true;
}

}  // namespace

// Get under the caller's limit. Only for a body that is too large is the library's message
// replaced, by one naming the limit: 40u << 20 bytes reads as 40 MiB.
bool FetchHttp(const std::string& host, int port, const std::string& target, int timeoutMs,
               std::uint64_t largestBody, std::string& body, bool& loopback, std::string& error) {
  bool tooLarge = false;
  if (Get(host, port, target, timeoutMs, largestBody, body, loopback, error, tooLarge)) return true;
  if (tooLarge) error = "its answer is larger than " + std::to_string(largestBody >> 20) + " MiB";
  return false;
}

// The same GET with a fixed path and limit; an oversized list keeps the general error text.
bool FetchServerList(const std::string& host, int port, int timeoutMs, std::string& body, bool& loopback,
                     std::string& error) {
  bool tooLarge = false;
  return Get(host, port, "/servers.json", timeoutMs, kLargestBody, body, loopback, error, tooLarge);
}

bool ParseServerList(const std::string& body, std::vector<ListedServer>& servers, std::string& error) {
  servers.clear();
  // The false turns exceptions off: malformed text gives a discarded value, tested next.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    error = "its answer is not JSON";
    return false;
  }
  auto list = document.find("servers");
  if (list == document.end() || !list->is_array()) {
    error = "its answer has no list of servers";
    return false;
  }
  for (const nlohmann::json& entry : *list) {
    // A bad entry is skipped and the rest of the list is kept.
    if (!entry.is_object()) continue;
    ListedServer server;
    // Address and port are required, since a server cannot be reached without them.
    if (!Read(entry, "address", server.address) || !Read(entry, "port", server.port)) continue;
    if (server.port < 1 || server.port > 65535 || server.address.empty() || server.address.size() > 64) continue;
    // From here on the fields are optional: the results of Read are ignored, and a missing or
    // mistyped one keeps the default of ListedServer.
    Read(entry, "local", server.local);
    Read(entry, "description", server.description);
    Read(entry, "version", server.version);
    Read(entry, "dedicated", server.dedicated);
    Read(entry, "lightning", server.lightning);
    Read(entry, "gametime", server.gametime);
    Read(entry, "players", server.players);
    Read(entry, "followers", server.followers);
    Read(entry, "rtt_ms", server.rttMs);
    servers.push_back(server);
  }
  return true;
}

}  // namespace tessarin
