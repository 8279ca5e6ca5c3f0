// What the web side checks in a request's header before it serves it, as
// plain functions on the header's bytes and values (web.cpp and
// web_socket.cpp hand them over from the HTTP library):
// - the size of the whole header against `maxheader`, exactly as sent;
// - Transfer-Encoding, which says where the body ends: a front proxy and
//   this server must never disagree about it, or what one takes for a body
//   the other takes for the next request;
// - the Host of a live stream, against a page on another name that resolves
//   to this server (DNS rebinding): its Origin matches its Host, so only the
//   Host itself tells it apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace meta {

// Whether a header of `headerBytes` (request line, fields and the empty
// line that ends them, as they came) is over the `maxheader` setting.
bool HeaderTooLarge(std::size_t headerBytes, int maxheader);

// Whether the request's Transfer-Encoding fields, one value each, leave its
// body's end unambiguous: none at all, or one field that says "chunked"
// (any case, as coding names are). Several fields, a list of codings, or
// any other coding is refused: this server decodes no other.
bool TransferEncodingAcceptable(const std::vector<std::string>& values);

// The host of a Host field without its port ("127.0.0.1:8855" -> "127.0.0.1");
// empty when the port is not digits. IPv6 literals are left as written.
std::string HostWithoutPort(const std::string& host);

// Whether a live stream (the WebSockets to /watch/ and /play/, and /events)
// asked with this Host reaches the site by a name it may be reached by:
// `sitename` (any case) when the operator set it; else an IPv4 address
// (the publicaddress among them) or localhost, names no other site's page
// can be served from.
bool HostNamesSite(const std::string& host, const std::string& sitename);
// What a live stream refused for its Host is told, with a 403.
extern const char kHostRefusal[];

}  // namespace meta
