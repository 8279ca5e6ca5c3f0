// One plain-text HTTP answer that refuses a connection, then the end of it:
// a connection over a limit (web.cpp) and a live upgrade the hub did not
// admit (web_socket.cpp) are refused the same way. The answer goes out, the
// sending side is shut, and what the client still sends is read and thrown
// away for a moment: closing with unread bytes would reset the connection,
// and the client could lose the answer before reading it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <functional>
#include <string>

namespace meta {

struct http_refusal {
  int status = 503;
  std::string text;         // the body, a line of plain words
  bool retryAfter = false;  // says "Retry-After: 10" (a limit that passes)
};

// The refusal's bytes as SendRefusal writes them: for a connection that
// must be answered and closed at once (out of descriptors).
std::string RefusalBytes(const http_refusal& refusal);

// `onEnd`, when given, runs once when the connection is gone.
void SendRefusal(boost::beast::tcp_stream stream, const http_refusal& refusal, std::function<void()> onEnd = nullptr);

}  // namespace meta
