#include "request_checks.h"

#include <algorithm>
#include <cctype>

#include "registry.h"

namespace meta {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool AllOf(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// Dotted decimal only: the form a browser writes an address in. Nothing but
// digits and dots reaches the address parser, which stops at a NUL.
bool IsAddressLiteral(const std::string& host) {
  uint32_t ip = 0;
  return !host.empty() && AllOf(host, "0123456789.") && ParseAddress(host, &ip);
}

}  // namespace

const char kHostRefusal[] = "This site is not reached by that name";

bool HeaderTooLarge(std::size_t headerBytes, int maxheader) {
  return maxheader < 0 || headerBytes > static_cast<std::size_t>(maxheader);
}

bool TransferEncodingAcceptable(const std::vector<std::string>& values) {
  if (values.empty()) return true;
  return values.size() == 1 && SameIgnoringCase(values[0], "chunked");
}

std::string HostWithoutPort(const std::string& host) {
  // "[::1]:8855": the colons inside the brackets are the address's own.
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return host;
  if (!AllOf(host.substr(colon + 1), "0123456789")) return std::string();
  return host.substr(0, colon);
}

bool HostNamesSite(const std::string& host, const std::string& sitename) {
  std::string name = HostWithoutPort(host);
  if (name.empty()) return false;
  if (!sitename.empty()) return SameIgnoringCase(name, sitename);
  return IsAddressLiteral(name) || SameIgnoringCase(name, "localhost");
}

}  // namespace meta
