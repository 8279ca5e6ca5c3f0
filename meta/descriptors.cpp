/*
 * Makes the caps in the configuration agree with the process's descriptor limit.
 * FitToDescriptorLimit drives this: it raises the soft limit, gathers the wanted caps, has them
 * lowered to what the limit holds, prints what changed and writes the result back. The fitting is
 * plain arithmetic on descriptor_caps, kept apart from the system calls. kept_descriptor stands on
 * its own and holds one descriptor until its owner lets it go.
 */
#include "descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "metaconf.h"
#include "registry.h"

namespace meta {

namespace {

// Linux never lets the soft limit go beyond fs.nr_open, 1,048,576 by
// default; an unlimited hard limit is raised to that.
const rlim_t kUnlimitedTarget = 1 << 20;

// The cast on the first term makes the whole sum 64-bit, so large settings cannot overflow an int.
int64_t Sum(const descriptor_caps& c) {
  return static_cast<int64_t>(c.maxconnections) + c.maxseats + c.maxfollowed + c.maxrecorded + c.historyFiles;
}

void Lowered(std::vector<std::string>* lines, int64_t limit, const char* name, int before, int after) {
  if (after == before) return;
  lines->push_back("tessarin-meta: descriptor limit " + std::to_string(limit) + ": " + name + " lowered from " +
                   std::to_string(before) + " to " + std::to_string(after));
}

}  // namespace

int FixedDescriptors(bool unverified) { return kFixedDescriptors + (unverified ? kMaxProbes : 0); }

int64_t DescriptorsNeeded(const descriptor_caps& caps, bool unverified) {
  return FixedDescriptors(unverified) + kDescriptorMargin + Sum(caps);
}

descriptor_caps FitDescriptorCaps(int64_t limit, const descriptor_caps& wanted, bool unverified) {
  int64_t room = limit - FixedDescriptors(unverified) - kDescriptorMargin;
  descriptor_caps c = wanted;
  if (Sum(c) <= room) return c;
  // Connections first, but not below half the room: a seat or a followed
  // match is watched through a connection, so none is worth much alone,
  // and half keeps some of each.
  int64_t leastConnections = std::min<int64_t>(wanted.maxconnections, std::max<int64_t>(1, room / 2));
  // Takes the whole excess from one cap, but not past `least`; the outer min keeps a cap already
  // below `least` from being raised. The excess is counted anew on each call, so a later cap gives
  // up only what the earlier ones could not.
  auto lower = [&](int* cap, int64_t least) {
    int64_t over = Sum(c) - room;
    if (over <= 0) return;
    *cap = static_cast<int>(std::min<int64_t>(*cap, std::max<int64_t>(least, *cap - over)));
  };
  // At a limit of 1024 without probes the room is 1024 - 14 - 32 = 978, so connections stop at 489
  // here. With 2000 wanted and 220 for the rest, the excess is 1242 and 758 remain; with 600 for
  // recordings, seats and followed matches, connections stop at 489 and those give up the other
  // 111.
  lower(&c.maxconnections, leastConnections);
  // A recording is worth less than a viewer's match or a player's seat.
  lower(&c.maxrecorded, 0);
  lower(&c.maxseats, 0);
  lower(&c.maxfollowed, 0);
  lower(&c.maxconnections, 1);
  return c;
}

std::vector<std::string> DescribeFit(int64_t limit, const descriptor_caps& wanted, const descriptor_caps& fitted,
                                     bool unverified) {
  std::vector<std::string> lines;
  Lowered(&lines, limit, "maxconnections", wanted.maxconnections, fitted.maxconnections);
  Lowered(&lines, limit, "maxrecorded", wanted.maxrecorded, fitted.maxrecorded);
  Lowered(&lines, limit, "maxseats", wanted.maxseats, fitted.maxseats);
  Lowered(&lines, limit, "maxfollowed", wanted.maxfollowed, fitted.maxfollowed);
  int64_t needed = DescriptorsNeeded(fitted, unverified);
  if (needed > limit)
    lines.push_back("tessarin-meta: descriptor limit " + std::to_string(limit) + " is below the " +
                    std::to_string(needed) + " needed for one connection: connections may fail");
  return lines;
}

int64_t RaiseDescriptorLimit(std::string* problem) {
  rlimit limits{};
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
    *problem = std::string("cannot read the descriptor limit: ") + strerror(errno);
    // Zero tells FitToDescriptorLimit that the limit is unknown; it then leaves the caps as
    // configured.
    return 0;
  }
  rlim_t target = limits.rlim_max == RLIM_INFINITY ? std::max(limits.rlim_cur, kUnlimitedTarget) : limits.rlim_max;
  if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < target) {
    // The copy keeps the hard limit as it is; raising the soft one up to it needs no privilege.
    rlimit raised = limits;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limits.rlim_cur = target;
    } else {
      *problem = "descriptor limit " + std::to_string(limits.rlim_cur) + " not raised to " + std::to_string(target) +
                 ": " + strerror(errno);
    }
  }
  // An unlimited soft limit still meets the system's bound.
  return limits.rlim_cur == RLIM_INFINITY ? static_cast<int64_t>(kUnlimitedTarget)
                                          : static_cast<int64_t>(limits.rlim_cur);
}

void FitToDescriptorLimit(metaconf* config, FILE* out) {
  std::string problem;
  int64_t limit = RaiseDescriptorLimit(&problem);
  if (!problem.empty()) fprintf(out, "tessarin-meta: %s\n", problem.c_str());
  if (limit <= 0) return;
  descriptor_caps wanted;
  wanted.maxconnections = config->maxconnections;
  wanted.maxseats = config->maxseats;
  wanted.maxfollowed = config->maxfollowed;
  bool history = !config->HistoryPath().empty();
  wanted.maxrecorded = history ? config->maxrecorded : 0;
  wanted.historyFiles = history ? kHistoryDescriptors : 0;
  bool unverified = config->unverified == 1;
  descriptor_caps fitted = FitDescriptorCaps(limit, wanted, unverified);
  for (const std::string& line : DescribeFit(limit, wanted, fitted, unverified)) fprintf(out, "%s\n", line.c_str());
  config->maxconnections = fitted.maxconnections;
  config->maxseats = fitted.maxseats;
  config->maxfollowed = fitted.maxfollowed;
  // Without a history maxrecorded was counted as 0, and writing that back would wipe the setting.
  if (history) config->maxrecorded = fitted.maxrecorded;
}

bool kept_descriptor::Keep() {
  if (fd_ < 0) fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

void kept_descriptor::Release() {
  if (fd_ < 0) return;
  close(fd_);
  // Marks it as let go, so that a second Release or the destructor does not close a number that
  // may by then belong to another file.
  fd_ = -1;
}

}  // namespace meta
