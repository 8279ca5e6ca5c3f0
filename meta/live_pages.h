// The watch and play pages: /watch/HOST:PORT and /play/HOST:PORT, from
// meta/pages/ (live.html around watch-part.html or play-part.html, and their
// scripts). Both are the same for every address (the script reads it from
// the location and opens its WebSocket there), so no outside text is ever
// written into them.
#pragma once

#include <string>

#include "live_path.h"
#include "site.h"

namespace meta {

// Whether `where` is an IPv4 address and port written as the list writes them
// ("203.0.113.5:8550": no leading zeros, no names).
bool WellFormedWhere(const std::string& where);
// The page for a live path: 404 unless its HOST:PORT is well formed. The
// method is the site's to check.
site_reply LivePage(const live_path& path);

}  // namespace meta
