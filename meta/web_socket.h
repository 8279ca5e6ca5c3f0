// The live connections' WebSockets (/watch/HOST:PORT, /play/HOST:PORT), on
// Boost.Beast. web.cpp hands a request over here when it asks for a
// WebSocket.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>

#include "live_hub.h"

namespace meta {

using live_http_request = boost::beast::http::request<boost::beast::http::string_body>;

// A WebSocket upgrade to one of the live paths.
bool IsLiveRequest(const live_http_request& request);

// What the live side needs to know about the connection besides the request.
struct live_peer {
  uint32_t client = 0;    // the browser's address, as the per-address limits count it
  bool viaProxy = false;  // came through the trusted proxy
};

// Admits the request and opens the WebSocket, or answers with an HTTP
// refusal. `onEnd` runs once when the connection is gone.
void StartLive(boost::beast::tcp_stream stream, live_http_request request, live_hub& hub, live_peer peer,
               std::function<void()> onEnd);

}  // namespace meta
