/*
 * Parses CPU lists and uses them to split the machine: PinLoad takes the servers' CPUs out of this
 * process's own affinity mask, and OnCpus puts taskset in front of a server's command line. Both
 * must be given the same server list, or the two sides overlap. PinLoad checks that taskset can be
 * run, so a caller runs it before it starts anything built by OnCpus.
 */
#include "cpus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// Absolute because it becomes argv[0], which Spawn wants as an absolute path.
const char kTaskset[] = "/usr/bin/taskset";

}  // namespace

bool ParseCpus(const std::string& text, cpu_set_t* cpus) {
  auto number = [](const std::string& digits, unsigned* value) {
    // Four digits at most, so stoul cannot overflow or throw.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *value = static_cast<unsigned>(std::stoul(digits));
    return *value < CPU_SETSIZE;
  };
  CPU_ZERO(cpus);
  size_t at = 0;
  // The <= lets an empty text or a trailing comma yield an empty item, which number() refuses:
  // "0," fails.
  while (at <= text.size()) {
    size_t end = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, end - at);
    size_t dash = item.find('-');
    unsigned first = 0, last = 0;
    if (!number(item.substr(0, dash), &first) ||
        !number(dash == std::string::npos ? item : item.substr(dash + 1), &last) || last < first)
      return false;
    for (unsigned c = first; c <= last; ++c) CPU_SET(c, cpus);
    at = end + 1;
  }
  return CPU_COUNT(cpus) > 0;
}

bool PinLoad(const std::string& servers, const std::string& load, const char* program) {
  cpu_set_t serverCpus, mine;
  if (!ParseCpus(servers, &serverCpus)) {
    fprintf(stderr, "%s: the servers' CPUs want a list such as 0,1 or 0-1, not %s\n", program, servers.c_str());
    return false;
  }
  if (access(kTaskset, X_OK) != 0) {
    fprintf(stderr, "%s: pinning needs %s (util-linux)\n", program, kTaskset);
    return false;
  }
  if (!load.empty()) {
    if (!ParseCpus(load, &mine)) {
      fprintf(stderr, "%s: the load's CPUs want a list such as 2-11,14, not %s\n", program, load.c_str());
      return false;
    }
  } else if (sched_getaffinity(0, sizeof mine, &mine) != 0) {
    return false;
  }
  // Applies to a load list given by hand too: load 0-3 with servers 0,1 leaves 2 and 3.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &serverCpus)) CPU_CLR(c, &mine);
  if (CPU_COUNT(&mine) == 0 || sched_setaffinity(0, sizeof mine, &mine) != 0) {
    fprintf(stderr, "%s: no CPU left for the load besides %s\n", program, servers.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> OnCpus(const std::string& cpus, std::vector<std::string> argv) {
  if (cpus.empty()) return argv;
  argv.insert(argv.begin(), {kTaskset, "-c", cpus});
  return argv;
}

}  // namespace bench
