// The paths of the live pages, /watch/HOST:PORT and /play/HOST:PORT: cut in
// one place for the page's route and the WebSocket's upgrade, so that the
// two always agree on which server a path names.
#pragma once

#include <cstdint>
#include <string>

#include "registry.h"

namespace meta {

struct live_path {
  bool play = false;   // /play/: a seat; else /watch/
  std::string where;   // HOST:PORT as written, unchecked (see WellFormedWhere); may be empty
};

// Whether the path of `target` (before any '?') is under /watch/ or /play/;
// then `out` says which and what follows.
bool ParseLivePath(const std::string& target, live_path* out);
// Whether `where` is an IPv4 address and port written as the list writes them
// ("203.0.113.5:8550": no leading zeros, no names).
bool WellFormedWhere(const std::string& where);
// The listed server that `where` names as the list shows it (a 127.x source
// under `publicAddress` when that is set), with its source address in
// *source; nullptr when none does, or when two show the same way (they are
// not told apart). The page's route and the WebSocket's admission both ask.
const entry* ListedAt(const registry& list, const std::string& where, uint32_t publicAddress, endpoint* source);

}  // namespace meta
