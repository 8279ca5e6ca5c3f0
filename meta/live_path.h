// The paths of the live pages, /watch/HOST:PORT and /play/HOST:PORT: cut in
// one place for the page's route and the WebSocket's upgrade, so that the
// two always agree on which server a path names.
#pragma once

#include <string>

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

}  // namespace meta
