// tessarin-metaload: the metaserver's benchmark. For N = 1,000, 5,000, 10,000
// and 15,000 fake game servers (fakegameservers.h) it starts a fresh
// `tessarin-meta`, brings the servers up at 100 a second, waits until every
// one is listed, then lets 100 keep-alive readers ask for /servers.json 100
// times a second (http_readers.h) while it reads the metaserver's CPU time and
// private memory. It then stops every tenth server and checks that those leave
// the list once unanswered for `unlistafter` while the others stay: the list is
// "exact" at N when both checks hold. The same readers then read the same body from nginx
// (one worker) in the same run, as the reference.
//
//   tessarin-metaload --meta build-release/tessarin-meta [--nginx /usr/sbin/nginx] [--quick]
//                     [--sizes 10000,15000] [--cpus 0,1]
//
// --cpus runs both servers on the same CPUs (under taskset, as taskset -c
// takes them) and this program, the fake servers and the readers, on the
// others, so that the two servers are compared on equal cores and neither
// competes with the load. The load average at the start and end of each step
// tells how busy the machine was besides.
//
// Progress goes to standard error, the table and a "BENCH" line to standard
// output.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "children.h"
#include "clock.h"
#include "cpus.h"
#include "fakegameservers.h"
#include "http_readers.h"
#include "nginx_reference.h"
#include "procinfo.h"
#include "stats.h"

namespace bench {
volatile sig_atomic_t gInterrupted = 0;
}

namespace {

using namespace bench;
using address = std::pair<in_addr_t, int>;

const int kPingIntervalMs = 2000;  // the metaserver's default
// Shorter than the default 30 s, so that a step does not wait half a minute
// for the killed servers to go.
const int kUnlistAfterMs = 5000;
const int kReaders = 100;
const int kReadsPerSecond = 100;

struct options {
  std::string meta;
  std::string nginx = "/usr/sbin/nginx";
  bool quick = false;
  std::vector<int> sizes;  // empty: the default steps
  std::string cpus;        // both servers on these CPUs ("0,1", "2-3"); empty: anywhere
};

struct step {
  int n = 0;
  bool listedAll = false;
  bool exact = false;
  double listSeconds = 0;
  double cpuPercent = 0;       // of one core, while readers read
  long long privateKb = 0;
  summary meta, nginx;
  long long metaFailed = 0, nginxFailed = 0, metaLate = 0, nginxLate = 0;
  long long bodyBytes = 0;
  std::string loadAtStart, loadAtEnd;
};

void OnSignal(int) { gInterrupted = 1; }

// The metaserver with every cap this run needs raised: the entries cap above
// N, and connections per address for the 100 readers on one address.
bool StartMeta(const options& o, int n, int* port, child* c) {
  c->dir = TempDir("tessarin-metabench");
  *port = FreePort();
  std::ofstream conf(c->dir + "/meta.conf");
  conf << "# written by the metaserver benchmark\n"
       << "port=" << *port << "\n"
       << "httpport=" << *port << "\n"
       << "listen=127.0.0.1\n"
       << "maxentries=" << std::max(10000, n + 1000) << "\n"
       << "connectionsperaddress=" << kReaders + 20 << "\n"
       << "unlistafter=" << kUnlistAfterMs << "\n"
       << "statefile=" << c->dir << "/servers.state\n";
  conf.close();
  c->pid = Spawn(OnCpus(o.cpus, {o.meta, c->dir + "/meta.conf"}), c->dir);
  return c->pid > 0 && WaitForHttp(*port, 10000);
}

// The addresses the list holds; false when it cannot be read.
bool Listed(int port, std::set<address>* listed, std::string* body) {
  if (!FetchOnce(port, "/servers.json", 5000, body)) return false;
  nlohmann::json list = nlohmann::json::parse(*body, nullptr, false);
  if (list.is_discarded() || !list.contains("servers")) return false;
  listed->clear();
  for (const auto& s : list["servers"]) {
    in_addr host{};
    if (inet_pton(AF_INET, s.value("address", "").c_str(), &host) != 1) continue;
    listed->insert({host.s_addr, s.value("port", 0)});
  }
  return true;
}

bool Contains(const std::set<address>& listed, const std::vector<address>& wanted) {
  for (const address& a : wanted)
    if (listed.count(a) == 0) return false;
  return true;
}

bool ContainsNone(const std::set<address>& listed, const std::vector<address>& gone) {
  for (const address& a : gone)
    if (listed.count(a) != 0) return false;
  return true;
}

reader_results Read(int port, int seconds) {
  http_readers readers;
  readers.Start(port, "/servers.json", kReaders, kReadsPerSecond);
  SleepMs(seconds * 1000);
  return readers.Stop();
}

step Measure(const options& o, int n) {
  step s;
  s.n = n;
  s.loadAtStart = LoadAverages();
  fprintf(stderr, "  N=%d: load average at start %s\n", n, s.loadAtStart.c_str());
  int metaPort = 0;
  child meta;
  if (!StartMeta(o, n, &metaPort, &meta)) {
    fprintf(stderr, "N=%d: the metaserver did not start\n", n);
    StopChild(&meta);
    return s;
  }
  fakegameservers fakes;
  fakegameservers::fleet settings;
  settings.count = n;
  settings.metaPort = metaPort;
  int64_t begin = NowNs();
  fakes.Start(settings);
  std::set<address> listed;
  std::string body;
  // At 100 new servers a second, each challenged at once and answering.
  int64_t deadline = begin + (static_cast<int64_t>(n) * 10 + 30000) * 1000000LL;
  while (!Interrupted() && NowNs() < deadline) {
    SleepMs(1000);
    if (!fakes.AllStarted() || !Listed(metaPort, &listed, &body)) continue;
    fprintf(stderr, "  N=%d: %zu of %d listed\n", n, listed.size(), n);
    if (Contains(listed, fakes.Running())) {
      s.listedAll = true;
      break;
    }
  }
  s.listSeconds = NsToMs(NowNs() - begin) / 1000.0;
  if (s.listedAll) {
    int seconds = o.quick ? 10 : 20;
    int64_t cpuBefore = CpuNs(meta.pid), wallBefore = NowNs();
    reader_results r = Read(metaPort, seconds);
    s.cpuPercent = 100.0 * static_cast<double>(CpuNs(meta.pid) - cpuBefore) / static_cast<double>(NowNs() - wallBefore);
    s.privateKb = SmapsRollupValue(meta.pid, "Private_Dirty") + SmapsRollupValue(meta.pid, "Private_Clean");
    s.meta = Summarize(&r.latenciesNs);
    s.metaFailed = r.failed;
    s.metaLate = r.late;
    s.bodyBytes = r.bodyBytes;

    // A killed server answers no more: gone unlistafter after its last
    // answer, at most one challenge round before it was killed, and a second
    // later in the list's rebuild.
    std::vector<address> gone = fakes.StopSome(10);
    SleepMs(kUnlistAfterMs + kPingIntervalMs + 1000);
    s.exact = Listed(metaPort, &listed, &body) && Contains(listed, fakes.Running()) && ContainsNone(listed, gone);

    child nginx;
    int nginxPort = 0;
    if (StartNginx(o.nginx, o.cpus, "servers.json", body, &nginxPort, &nginx)) {
      reader_results ref = Read(nginxPort, seconds);
      s.nginx = Summarize(&ref.latenciesNs);
      s.nginxFailed = ref.failed;
      s.nginxLate = ref.late;
    } else {
      fprintf(stderr, "N=%d: nginx did not start\n", n);
    }
    StopChild(&nginx);
  }
  fakes.Stop();
  StopChild(&meta);
  s.loadAtEnd = LoadAverages();
  fprintf(stderr, "  N=%d: load average at end %s\n", n, s.loadAtEnd.c_str());
  return s;
}

void Print(const std::vector<step>& steps, const machine& m, const options& o) {
  printf("\nMetaserver benchmark: %d cores, %s, kernel %s\n", m.cores, m.cpu.c_str(), m.kernel.c_str());
  printf("load average at start %s, at end %s\n", m.loadAtStart.c_str(), m.loadAtEnd.c_str());
  if (!o.cpus.empty()) printf("both servers on CPUs %s, the load on the others\n", o.cpus.c_str());
  printf("readers: %d keep-alive connections, %d requests/s in all; nginx: one worker, same body\n\n", kReaders,
         kReadsPerSecond);
  printf("| N | listed | exact | body KiB | CPU %% | private MiB | per 1000: CPU %% | per 1000: MiB | p50 ms | p99 ms | nginx p50 | nginx p99 | p99 / nginx | failed | late | load average at start / end |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const step& s : steps) {
    double thousands = s.n / 1000.0;
    printf("| %d | %s (%.0f s) | %s | %lld | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.2f | %lld / %lld | %lld / %lld | %s / %s |\n",
           s.n, s.listedAll ? "all" : "no", s.listSeconds, s.exact ? "yes" : "no", s.bodyBytes / 1024, s.cpuPercent,
           s.privateKb / 1024.0, s.cpuPercent / thousands, s.privateKb / 1024.0 / thousands, s.meta.p50, s.meta.p99,
           s.nginx.p50, s.nginx.p99, Ratio(s.meta.p99, s.nginx.p99), s.metaFailed, s.nginxFailed, s.metaLate,
           s.nginxLate, s.loadAtStart.c_str(), s.loadAtEnd.c_str());
  }
  int largest = 0;
  const step* at = nullptr;
  for (const step& s : steps)
    if (s.exact && s.n > largest) {
      largest = s.n;
      at = &s;
    }
  printf("\nBENCH mode=meta largest_exact=%d", largest);
  if (at != nullptr)
    printf(" p50_ms=%.1f p99_ms=%.1f nginx_p99_ms=%.1f p99_ratio=%.2f cpu_pct_per_1000=%.2f mib_per_1000=%.2f", at->meta.p50,
           at->meta.p99, at->nginx.p99, Ratio(at->meta.p99, at->nginx.p99), at->cpuPercent / (at->n / 1000.0),
           at->privateKb / 1024.0 / (at->n / 1000.0));
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--meta") == 0 && i + 1 < argc) {
      o.meta = argv[++i];
    } else if (strcmp(argv[i], "--nginx") == 0 && i + 1 < argc) {
      o.nginx = argv[++i];
    } else if (strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      o.sizes = ParseSizes(argv[++i]);  // "10000,15000": only these steps
    } else if (strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) {
      o.cpus = argv[++i];
    } else {
      fprintf(stderr,
              "usage: tessarin-metaload --meta PATH [--nginx PATH] [--quick] [--sizes N,N,...] [--cpus LIST]\n");
      return 2;
    }
  }
  if (o.meta.empty()) {
    fprintf(stderr, "tessarin-metaload: --meta PATH is needed\n");
    return 2;
  }
  // The metaserver runs in a folder of its own: its path must not be relative.
  std::string absolute = AbsolutePath(o.meta);
  if (absolute.empty()) {
    fprintf(stderr, "tessarin-metaload: no metaserver at %s\n", o.meta.c_str());
    return 2;
  }
  o.meta = absolute;
  // Before any thread starts: the threads take this program's CPUs.
  if (!o.cpus.empty() && !PinLoad(o.cpus, "", "tessarin-metaload")) return 2;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFiles();
  machine m = DescribeMachine();
  std::vector<int> sizes = o.quick ? std::vector<int>{1000, 2500} : std::vector<int>{1000, 5000, 10000, 15000};
  if (!o.sizes.empty()) sizes = o.sizes;
  std::vector<step> steps;
  for (int n : sizes) {
    if (Interrupted()) break;
    fprintf(stderr, "N=%d ...\n", n);
    steps.push_back(Measure(o, n));
    if (!steps.back().exact) break;
  }
  m.loadAtEnd = LoadAverages();
  Print(steps, m, o);
  return Interrupted() ? 130 : 0;
}
