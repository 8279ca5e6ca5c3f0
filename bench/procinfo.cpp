/*
 * Reads CPU time, memory, socket drops and machine details from /proc and a few system calls. Each
 * reader opens its file afresh, scans it and closes it again, keeping nothing between calls, so a
 * caller who wants a rate takes two readings and subtracts. Most failures come back as a marker
 * value (-1 or "unknown") rather than as an error.
 */
#include "procinfo.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Finds the first line that begins with the key and a colon. Requiring the colon keeps a key from
// matching a longer one that starts the same way. atoll skips the blanks and stops at the unit, so
// "VmRSS:   1234 kB" gives 1234.
long long KeyedValue(const std::string& path, const char* key) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[512];
  size_t keyLength = strlen(key);
  long long value = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      value = atoll(line + keyLength + 1);
      break;
    }
  }
  fclose(file);
  return value;
}

int64_t TimevalNs(const timeval& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + static_cast<int64_t>(t.tv_usec) * 1000LL;
}

std::string CpuModel() {
  FILE* file = fopen("/proc/cpuinfo", "r");
  if (file == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (fgets(line, sizeof line, file) != nullptr) {
    // The file repeats this line for each logical CPU; the first one is enough.
    if (strncmp(line, "model name", 10) != 0) continue;
    const char* colon = strchr(line, ':');
    if (colon == nullptr) continue;
    model = colon + 1;
    while (!model.empty() && (model[0] == ' ' || model[0] == '\t')) model.erase(0, 1);
    while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    break;
  }
  fclose(file);
  return model;
}

}  // namespace

int64_t CpuNs(pid_t pid) {
  FILE* file = fopen(ProcPath(pid, "schedstat").c_str(), "r");
  if (file == nullptr) return -1;
  long long ns = -1;
  if (fscanf(file, "%lld", &ns) != 1) ns = -1;
  fclose(file);
  return ns;
}

long long StatusValue(pid_t pid, const char* key) { return KeyedValue(ProcPath(pid, "status"), key); }

long long SmapsRollupValue(pid_t pid, const char* key) {
  return KeyedValue(ProcPath(pid, "smaps_rollup"), key);
}

long long KernelDrops(int port) {
  FILE* file = fopen("/proc/net/udp", "r");
  if (file == nullptr) return -1;
  char line[512];
  long long drops = -1;
  while (drops < 0 && fgets(line, sizeof line, file) != nullptr) {
    unsigned slot, localHost, localPort;
    // The address and port are hexadecimal, so 1F90 is read as 8080. The heading line does not fit
    // the pattern and is skipped.
    if (sscanf(line, " %u: %x:%x", &slot, &localHost, &localPort) != 3) continue;
    if (static_cast<int>(localPort) != port) continue;
    // The drops counter is the last column of the line.
    const char* last = nullptr;
    char* rest = nullptr;
    // strtok_r writes zero bytes into the line, so the sscanf above has to come first.
    for (char* field = strtok_r(line, " \t\n", &rest); field != nullptr;
         field = strtok_r(nullptr, " \t\n", &rest))
      last = field;
    if (last != nullptr) drops = atoll(last);
  }
  fclose(file);
  return drops;
}

long long KernelDropsTowards(int remotePort) {
  FILE* file = fopen("/proc/net/udp", "r");
  if (file == nullptr) return -1;
  char line[512];
  // Starts at 0, not -1: a readable table without a matching socket is a sum of zero, and -1 is
  // left for a file that cannot be opened.
  long long drops = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    unsigned slot, localHost, localPort, remoteHost, port;
    if (sscanf(line, " %u: %x:%x %x:%x", &slot, &localHost, &localPort, &remoteHost, &port) != 5) continue;
    if (static_cast<int>(port) != remotePort || remoteHost != 0x0100007Fu) continue;
    const char* last = nullptr;
    char* rest = nullptr;
    for (char* field = strtok_r(line, " \t\n", &rest); field != nullptr; field = strtok_r(nullptr, " \t\n", &rest))
      last = field;
    if (last != nullptr) drops += atoll(last);
  }
  fclose(file);
  return drops;
}

int64_t OwnCpuNs() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return TimevalNs(usage.ru_utime) + TimevalNs(usage.ru_stime);
}

std::string LoadAverages() {
  FILE* file = fopen("/proc/loadavg", "r");
  if (file == nullptr) return "unknown";
  char one[32], five[32], fifteen[32];
  std::string load = "unknown";
  if (fscanf(file, "%31s %31s %31s", one, five, fifteen) == 3)
    load = std::string(one) + " " + five + " " + fifteen;
  fclose(file);
  return load;
}

// loadAtEnd stays empty here; the caller fills it in with LoadAverages() once the run is over.
machine DescribeMachine() {
  machine m;
  m.loadAtStart = LoadAverages();
  m.cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  utsname names;
  if (uname(&names) == 0) m.kernel = names.release;
  m.cpu = CpuModel();
  return m;
}

}  // namespace bench
