// The list kept across restarts: one line per listed server, "IP PORT HEX",
// where HEX is its last announcement datagram. Read back through the same
// parser as an announcement off the network, so that a damaged or edited
// file can add nothing a datagram could not. Written to a temporary file of
// a fresh name in the same directory, made by mkstemp (never a file or link
// already there, mode 0600), and renamed over the file, so that a crash
// mid-write leaves the previous list and nothing planted in the directory
// is followed. Read a bounded line at a time: a line longer than any we
// write is skipped without being held.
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

// The longest line read; longer ones were not written by us.
const size_t kLongestStateLine = 400;

// True when the file was written (or `path` is empty: nothing to keep).
// `durable`: the file and its directory are flushed to the disk before this
// returns (at stop); otherwise the system writes them in its own time, so
// that a save while serving waits for no disk.
bool SaveState(const std::string& path, const registry& list, std::string* error, bool durable = true);
// Whether a state file can be written at `path`: a temporary is made in its
// directory as SaveState makes one, and removed. True for an empty path.
bool CanWriteState(const std::string& path, std::string* error);
// The servers in the file, at most `limit`; lines that do not read are
// skipped and counted in `skipped`. A missing file is an empty list.
std::vector<saved_server> LoadState(const std::string& path, size_t limit, int* skipped);

}  // namespace meta
