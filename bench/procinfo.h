// What the kernel tells about a process and a socket, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

// Time the process has spent on a CPU (first field of /proc/<pid>/schedstat),
// in nanoseconds; -1 when it cannot be read.
int64_t CpuNs(pid_t pid);

// A line "Key:  value kB" of /proc/<pid>/status or smaps_rollup, as a number;
// -1 when absent.
long long StatusValue(pid_t pid, const char* key);
long long SmapsRollupValue(pid_t pid, const char* key);

// Datagrams the kernel dropped at the receive queue of the UDP socket bound to
// `port` (the "drops" column of /proc/net/udp); -1 when no such socket.
long long KernelDrops(int port);

// The same, summed over the UDP sockets connected to `remotePort` on
// 127.0.0.1 (the followers and players of a local game server); 0 when none.
long long KernelDropsTowards(int remotePort);

// CPU time of this process, every thread included, in nanoseconds.
int64_t OwnCpuNs();

struct machine {
  int cores = 0;
  std::string kernel;
  std::string cpu;
  std::string loadAtStart;  // the three load averages of /proc/loadavg
  std::string loadAtEnd;
};
machine DescribeMachine();

// The 1, 5 and 15 minute load averages as /proc/loadavg gives them.
std::string LoadAverages();

}  // namespace bench
