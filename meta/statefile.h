// The list kept across restarts: one line per listed server, "IP PORT HEX",
// where HEX is its last announcement datagram. Read back through the same
// parser as an announcement off the network, so that a damaged or edited
// file can add nothing a datagram could not. Written to a temporary file and
// renamed, so that a crash mid-write leaves the previous list.
#pragma once

#include <string>
#include <vector>

#include "announcement.h"
#include "registry.h"

namespace meta {

struct saved_server {
  endpoint source;
  announcement info;
};

// True when the file was written (or `path` is empty: nothing to keep).
bool SaveState(const std::string& path, const registry& list, std::string* error);
// The servers in the file, at most `limit`; lines that do not read are
// skipped and counted in `skipped`. A missing file is an empty list.
std::vector<saved_server> LoadState(const std::string& path, size_t limit, int* skipped);

}  // namespace meta
