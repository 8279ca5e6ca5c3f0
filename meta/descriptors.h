// The metaserver's file descriptors: the soft limit raised to the hard one at
// start-up, the caps on connections, seats and followed matches lowered
// when even that limit cannot hold them all, and one descriptor kept back
// so that the state file can still be written when every other is taken.
//
// Each HTTP connection is a TCP socket, each browser seat and each followed
// match a UDP socket of its own; the rest is a fixed few (see
// FixedDescriptors). A process that runs out of descriptors cannot accept,
// cannot follow, and cannot save its list at stop, so the caps are made to
// fit before the first socket opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace meta {

struct metaconf;

// Standard input, output and error; the announcement and challenge sockets;
// the TCP listener; the service manager's notify socket; Asio's epoll,
// eventfd and timerfd and its signal pipe (two); the one kept for the state
// file; the web side's spare, which answers 503 at the limit.
const int kFixedDescriptors = 3 + 2 + 1 + 1 + 3 + 2 + 1 + 1;
// For what the count does not know: descriptors inherited from the parent,
// a library's file opened for a moment.
const int kDescriptorMargin = 32;

// The history's database (game_store.h): three connections (the writer
// and two readers), each with the file, its write-ahead log and its
// shared-memory index open, and room for SQLite's temporary files.
const int kHistoryDescriptors = 12;

struct descriptor_caps {
  int maxconnections = 0;
  int maxseats = 0;
  int maxfollowed = 0;
  int maxrecorded = 0;   // matches followed for their recording alone
  int historyFiles = 0;  // the database's, when a history is kept: never lowered
};

// The fixed descriptors, with the probes' sockets when `unverified` (up to
// kMaxProbes open at once).
int FixedDescriptors(bool unverified);
// Every descriptor the caps may take, the margin included.
int64_t DescriptorsNeeded(const descriptor_caps& caps, bool unverified);

// The caps lowered to fit `limit` descriptors, as little as it takes:
// first maxconnections, down to half of the room there is (or its own
// setting, when smaller); then maxrecorded, maxseats and maxfollowed, each
// down to 0;
// then maxconnections again, down to 1. Caps that fit are kept as they are.
// When even one connection does not fit, the least caps are returned
// (DescriptorsNeeded then exceeds `limit`).
descriptor_caps FitDescriptorCaps(int64_t limit, const descriptor_caps& wanted, bool unverified);

// One line per cap lowered ("tessarin-meta: descriptor limit 1024:
// maxconnections lowered from 2000 to 758"), and one when even the least do
// not fit; none when nothing changed.
std::vector<std::string> DescribeFit(int64_t limit, const descriptor_caps& wanted, const descriptor_caps& fitted,
                                     bool unverified);

// Raises the soft RLIMIT_NOFILE to the hard limit when it is lower; the
// soft limit in force after it. A refusal (the unit's system call filter
// forbids setrlimit) is no fault: `*problem` says so and the limit stays.
int64_t RaiseDescriptorLimit(std::string* problem);

// At start-up: raises the limit and lowers the caps in `config` to fit it,
// printing a line to `out` for each thing it did not do as asked.
void FitToDescriptorLimit(metaconf* config, FILE* out);

// One descriptor held open on /dev/null, to be let go just before a file
// must be opened at the limit (the state file at stop) and taken back
// after: a descriptor freed is the lowest free one, the next open gets it.
class kept_descriptor {
 public:
  kept_descriptor() = default;
  kept_descriptor(const kept_descriptor&) = delete;
  kept_descriptor& operator=(const kept_descriptor&) = delete;
  ~kept_descriptor() { Release(); }
  // Holds one unless it holds one already; false when none could be had.
  bool Keep();
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace meta
