// The watch and play pages: /watch/HOST:PORT and /play/HOST:PORT. Both are
// the same for every address (the script reads it from the location and
// opens its WebSocket there), so no outside text is ever written into them.
#pragma once

#include <string>

#include "site.h"

namespace meta {

// Whether `where` is an IPv4 address and port written as the list writes them
// ("203.0.113.5:8550": no leading zeros, no names).
bool WellFormedWhere(const std::string& where);
bool IsLivePagePath(const std::string& path);
site_reply LivePage(const std::string& method, const std::string& path);

}  // namespace meta
