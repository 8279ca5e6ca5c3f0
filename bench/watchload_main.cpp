// tessarin-watchload: the benchmark of the watch pages. For each number N of
// viewers it starts a fresh `tessarind` that announces itself to a fresh
// `tessarin-meta`, two `tessarin-bot`s that play it with rematches, and its own
// follower of the match, the reference (reference_follower.h). Once the server
// is listed and the reference follows, it opens N WebSocket viewers of
// /watch/127.0.0.1:PORT (ws_viewers.h): the first makes the metaserver follow
// the match too, so the game server sees two followers. After the viewers are
// in and a short settling time, it measures for a fixed window:
//
// - the added delay: from the reference's receipt of a game datagram (kernel
//   time) to a viewer's receipt of the first state message that includes it.
//   Both followers get the same game datagrams in the same order, but PINGs of
//   their own; every state message says in "heard" how many datagrams other
//   than PINGs it includes, and the metaserver's follower joined after the
//   reference, so its stream begins with the full refresh the reference saw
//   right before "CHAT Join: web" (WebSideOffset). Two figures: the newest
//   datagram of each message (the one that completed it), and every datagram
//   a message newly includes;
// - viewers kept: open at the end and sent something within the window;
// - that the first viewer's pictures equal the reference's own at the
//   datagrams they were matched with (picture_check.h);
// - the metaserver's CPU time and private memory.
//
// N runs through 250, 500, 1,000, 2,000, 4,000, ... until a step fails twice
// (a viewer lost, or the p99 of every datagram's delay above 20 ms), then
// bisects. Progress goes to standard error, the table and a "BENCH" line to
// standard output.
//
//   tessarin-watchload --meta PATH --server PATH --bot PATH [--quick] [--sizes 500,1000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "children.h"
#include "clock.h"
#include "http_readers.h"
#include "picture_check.h"
#include "procinfo.h"
#include "reference_follower.h"
#include "stats.h"
#include "ws_viewers.h"

namespace bench {
volatile sig_atomic_t gInterrupted = 0;
}

namespace {

using namespace bench;

const char kReferenceNick[] = "benchref";
const double kGoalP99Ms = 20.0;
const int kFirstStep = 250;
const int kLargestStep = 64000;

struct options {
  std::string meta, server, bot;
  bool quick = false;
  std::vector<int> sizes;  // empty: doubling, then bisecting
};

struct step {
  int n = 0;
  bool started = false;      // server listed, reference following, web side lined up
  std::string why;           // what went wrong, when something did
  int watching = 0;          // viewers that got their first picture
  int kept = 0;
  int failed = 0;            // could not open, or were refused
  long long slowClosed = 0;  // the metaserver's count of viewers closed for taking nothing
  double connectSeconds = 0;
  double cpuPercent = 0;     // of one core, over the window
  double loadCpuPercent = 0; // this program's own
  long long privateKb = 0;
  long long datagrams = 0;   // game datagrams the reference got in the window
  long long messages = 0;    // state messages the viewers got in the window
  long long unmatched = 0;   // "heard" numbers the reference never saw
  long long early = 0;       // delays below zero: the streams were not lined up
  // The first viewer's pictures against the reference's. Streams one datagram
  // apart differ in nearly every picture; lined up, a rare one may differ all
  // the same (the client model keeps some history, such as a piece once
  // launched, that a follower which joined later lacks): up to 5 % pass.
  picture_check pictures;
  long long drops = 0;       // datagrams the kernel dropped at the followers' sockets
  summary newest, every;
  bool Passed() const { return started && kept == n && unmatched == 0 && early == 0 &&
           pictures.compared > 0 && pictures.different * 20 <= pictures.compared && every.n > 0 && every.p99 <= kGoalP99Ms; }
};

struct running {
  child meta, server, bots[2];
};

void OnSignal(int) { gInterrupted = 1; }

std::string Folder(const std::string& dir, const char* leaf) { return dir + "/" + leaf; }

bool Listed(int httpPort, int serverPort) {
  std::string body;
  if (!FetchOnce(httpPort, "/servers.json", 2000, &body)) return false;
  return body.find("\"port\":" + std::to_string(serverPort) + ",") != std::string::npos;
}

// A value of the metaserver's /metrics; -1 when absent.
long long Metric(int httpPort, const std::string& series) {
  std::string body;
  if (!FetchOnce(httpPort, "/metrics", 2000, &body)) return -1;
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, series.size() + 1, series + " ") == 0) return atoll(line.c_str() + series.size() + 1);
  return -1;
}

// The metaserver with the caps of the web side raised above N: viewers per
// match and connections in all and per address (every viewer is 127.0.0.1).
bool StartMeta(const options& o, int n, int* port, child* c) {
  c->dir = TempDir("tessarin-watchbench");
  *port = FreePort();
  std::ofstream conf(Folder(c->dir, "meta.conf"));
  conf << "# written by the watch benchmark\n"
       << "port=" << *port << "\n"
       << "httpport=" << *port << "\n"
       << "listen=127.0.0.1\n"
       << "pinginterval=500\n"
       << "maxviewers=" << n + 100 << "\n"
       << "maxconnections=" << n + 200 << "\n"
       << "connectionsperaddress=" << n + 200 << "\n"
       << "statefile=" << c->dir << "/servers.state\n";
  conf.close();
  c->pid = Spawn({o.meta, Folder(c->dir, "meta.conf")}, c->dir, Folder(c->dir, "meta.txt"));
  return c->pid > 0 && WaitForHttp(*port, 10000);
}

// A game server at the game's own pace (the shipped settings), announcing to
// the metaserver at once.
bool StartServer(const options& o, int metaPort, int* port, child* c) {
  c->dir = TempDir("tessarin-watchbench-server");
  *port = FreePort();
  std::ofstream conf(Folder(c->dir, "server.conf"));
  conf << "port=" << *port << "\ncontactmetaserver=1\nfollowers=1\n";
  conf.close();
  setenv("TESSARIN_METASERVER", ("127.0.0.1:" + std::to_string(metaPort)).c_str(), 1);
  c->pid = Spawn({o.server, Folder(c->dir, "server.conf")}, c->dir, Folder(c->dir, "server.txt"));
  return c->pid > 0;
}

bool StartBots(const options& o, int serverPort, child* bots) {
  const char* nicks[2] = {"alice", "bob"};
  for (int i = 0; i < 2; ++i) {
    bots[i].dir = TempDir("tessarin-watchbench-bot");
    bots[i].pid = Spawn({o.bot, "--port", std::to_string(serverPort), "--nick", nicks[i], "--rematch"}, bots[i].dir,
                        Folder(bots[i].dir, "bot.txt"));
    if (bots[i].pid <= 0) return false;
  }
  return true;
}

// What the programs said, for a step that could not start.
void ShowOutputs(const running& r) {
  const child* all[] = {&r.meta, &r.server, &r.bots[0], &r.bots[1]};
  const char* files[] = {"meta.txt", "server.txt", "bot.txt", "bot.txt"};
  for (int i = 0; i < 4; ++i) {
    if (all[i]->dir.empty()) continue;
    std::ifstream in(Folder(all[i]->dir, files[i]));
    std::string line;
    for (int lines = 0; lines < 20 && std::getline(in, line); ++lines) fprintf(stderr, "    %s\n", line.c_str());
  }
}

void StopAll(running* r) {
  StopChild(&r->bots[0]);
  StopChild(&r->bots[1]);
  StopChild(&r->server);
  StopChild(&r->meta);
}

// The delays of one viewer's messages within [from, to]. A message newly
// includes the datagrams after the previous message's "heard"; the first
// message a viewer gets is its whole picture and only sets where it starts.
void Delays(const viewer_record& viewer, const followed_stream& reference, long long offset, int64_t from,
            int64_t to, step* s, std::vector<int64_t>* newest, std::vector<int64_t>* every) {
  uint64_t before = 0;
  long long count = static_cast<long long>(reference.receivedNs.size());
  for (const viewer_message& m : viewer.messages) {
    if (m.heard == 0) continue;
    uint64_t previous = before;
    if (m.heard > before) before = m.heard;
    if (previous == 0 || m.heard <= previous || m.receivedNs < from || m.receivedNs > to) continue;
    ++s->messages;
    long long last = static_cast<long long>(m.heard) + offset;  // numbered from 1
    if (last < 1 || last > count) {
      ++s->unmatched;
      continue;
    }
    newest->push_back(m.receivedNs - reference.receivedNs[last - 1]);
    for (long long r = static_cast<long long>(previous) + 1 + offset; r <= last; ++r) {
      if (r < 1) continue;
      int64_t delay = m.receivedNs - reference.receivedNs[r - 1];
      // The web side cannot show a datagram before the server sent it.
      if (delay < 0) ++s->early;
      every->push_back(delay);
    }
  }
}

step Measure(const options& o, int n) {
  step s;
  s.n = n;
  running r;
  int metaPort = 0, serverPort = 0;
  reference_follower reference;
  ws_viewers viewers;
  int windowSeconds = o.quick ? 8 : 15;
  do {
    if (!StartMeta(o, n, &metaPort, &r.meta)) {
      s.why = "the metaserver did not start";
      break;
    }
    if (!StartServer(o, metaPort, &serverPort, &r.server) || !StartBots(o, serverPort, r.bots)) {
      s.why = "the game server or a bot did not start";
      break;
    }
    int64_t until = NowNs() + 15000000000LL;
    while (!Interrupted() && NowNs() < until && !Listed(metaPort, serverPort)) SleepMs(200);
    if (!Listed(metaPort, serverPort)) {
      s.why = "the game server was not listed";
      break;
    }
    // The reference follows first, once both bots are in.
    if (!reference.Start(serverPort, kReferenceNick) || !reference.WaitFollowing(15000)) {
      s.why = "the reference follower was not accepted";
      break;
    }
    int64_t connectStart = NowNs();
    viewers.Start(metaPort, "/watch/127.0.0.1:" + std::to_string(serverPort), n);
    int64_t connectUntil = connectStart + (20000LL + n * 10LL) * 1000000LL;
    while (!Interrupted() && NowNs() < connectUntil && viewers.Watching() + viewers.Failed() < n) SleepMs(100);
    s.connectSeconds = NsToMs(NowNs() - connectStart) / 1000.0;
    s.watching = viewers.Watching();
    fprintf(stderr, "  N=%d: %d viewers in after %.1f s, %d failed\n", n, s.watching, s.connectSeconds,
            viewers.Failed());
    SleepMs(2000);  // the late upgrades' first pictures out of the way

    int64_t cpuBefore = CpuNs(r.meta.pid), ownBefore = OwnCpuNs(), wallBefore = NowNs();
    int64_t from = RealtimeNs();
    for (int second = 0; second < windowSeconds && !Interrupted(); ++second) SleepMs(1000);
    int64_t to = RealtimeNs();
    int64_t wall = NowNs() - wallBefore;
    s.cpuPercent = 100.0 * static_cast<double>(CpuNs(r.meta.pid) - cpuBefore) / static_cast<double>(wall);
    s.loadCpuPercent = 100.0 * static_cast<double>(OwnCpuNs() - ownBefore) / static_cast<double>(wall);
    s.privateKb = SmapsRollupValue(r.meta.pid, "Private_Dirty") + SmapsRollupValue(r.meta.pid, "Private_Clean");
    s.slowClosed = Metric(metaPort, "tessarin_meta_slow_viewers_closed_total");
    s.drops = KernelDropsTowards(serverPort);
    SleepMs(300);  // the last messages of the window reach the viewers
    viewers.Stop();
    followed_stream stream = reference.Snapshot();
    reference.Stop();
    s.failed = viewers.Failed();

    long long offset = 0;
    std::string webNick;
    if (!WebSideOffset(stream, kReferenceNick, &offset, &webNick)) {
      s.why = "no join of the metaserver's follower in the reference's stream";
      break;
    }
    s.started = true;
    s.pictures = CheckPictures(viewers.Records()[0], stream, offset);
    for (int64_t t : stream.receivedNs)
      if (t >= from && t <= to) ++s.datagrams;
    std::vector<int64_t> newest, every;
    for (const viewer_record& v : viewers.Records()) {
      bool sent = false;
      for (const viewer_message& m : v.messages) sent = sent || (m.receivedNs >= from && m.receivedNs <= to);
      if (v.opened && !v.closed && sent) ++s.kept;
      Delays(v, stream, offset, from, to, &s, &newest, &every);
    }
    s.newest = Summarize(&newest);
    s.every = Summarize(&every);
  } while (false);
  viewers.Stop();
  reference.Stop();
  if (!s.why.empty()) {
    fprintf(stderr, "  N=%d: %s\n", n, s.why.c_str());
    ShowOutputs(r);
  }
  StopAll(&r);
  return s;
}

void Print(const std::vector<step>& steps, const machine& m) {
  printf("\nWatch benchmark: %d cores, %s, kernel %s\n", m.cores, m.cpu.c_str(), m.kernel.c_str());
  printf("load average at start %s, at end %s\n", m.loadAtStart.c_str(), m.loadAtEnd.c_str());
  printf("one match (two tessarin-bots, shipped settings), one tessarin-meta; goal: every viewer kept and p99 <= %.0f ms\n\n",
         kGoalP99Ms);
  printf("| N | in (s) | kept | failed | slow closed | datagrams | messages | newest p50 ms | newest p99 ms | every p50 ms | every p99 ms | every max ms | unmatched | early | pictures differing | drops | CPU %% | private MiB | per 1000: CPU %% | per 1000: MiB | load CPU %% | pass |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const step& s : steps) {
    double thousands = s.n / 1000.0;
    printf("| %d | %.1f | %d | %d | %lld | %lld | %lld | %.2f | %.2f | %.2f | %.2f | %.1f | %lld | %lld | %lld / %lld | %lld | %.1f | %.1f | %.2f | %.2f | %.1f | %s |\n",
           s.n, s.connectSeconds, s.kept, s.failed, s.slowClosed, s.datagrams, s.messages, s.newest.p50, s.newest.p99,
           s.every.p50, s.every.p99, s.every.max, s.unmatched, s.early, s.pictures.different,
           s.pictures.compared, s.drops, s.cpuPercent, s.privateKb / 1024.0,
           s.cpuPercent / thousands, s.privateKb / 1024.0 / thousands, s.loadCpuPercent,
           s.Passed() ? "yes" : (s.why.empty() ? "no" : s.why.c_str()));
  }
  const step* best = nullptr;
  for (const step& s : steps)
    if (s.Passed() && (best == nullptr || s.n > best->n)) best = &s;
  printf("\nBENCH mode=watch largest_n=%d goal_1000=%s", best != nullptr ? best->n : 0,
         best != nullptr && best->n >= 1000 ? "met" : "missed");
  if (best != nullptr)
    printf(" p50_ms=%.2f p99_ms=%.2f newest_p99_ms=%.2f kept=%d cpu_pct_per_1000=%.2f mib_per_1000=%.2f",
           best->every.p50, best->every.p99, best->newest.p99, best->kept, best->cpuPercent / (best->n / 1000.0),
           best->privateKb / 1024.0 / (best->n / 1000.0));
  printf("\n");
}

// Doubling from kFirstStep until a step fails, then halving the gap between
// the largest pass and the smallest failure down to an eighth of the pass.
std::vector<step> Search(const options& o) {
  std::vector<step> steps;
  // Other work on a shared machine can stall a step once: a failed step is
  // tried once more, and both rows are shown.
  auto run = [&](int n) {
    for (int attempt = 0; attempt < 2 && !Interrupted(); ++attempt) {
      fprintf(stderr, "N=%d ...\n", n);
      steps.push_back(Measure(o, n));
      if (steps.back().Passed()) return true;
    }
    return false;
  };
  if (!o.sizes.empty()) {
    for (int n : o.sizes)
      if (!Interrupted()) run(n);
    return steps;
  }
  int passed = 0, failed = 0;
  for (int n = kFirstStep; n <= kLargestStep && !Interrupted(); n *= 2) {
    if (!run(n)) {
      failed = n;
      break;
    }
    passed = n;
    if (o.quick && n >= 1000) break;
  }
  if (failed == 0 || passed == 0) return steps;
  while (!Interrupted() && failed - passed > std::max(passed / 8, 50)) {
    int middle = (passed + failed) / 2 / 50 * 50;
    if (run(middle))
      passed = middle;
    else
      failed = middle;
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--meta") == 0 && i + 1 < argc) {
      o.meta = argv[++i];
    } else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      o.server = argv[++i];
    } else if (strcmp(argv[i], "--bot") == 0 && i + 1 < argc) {
      o.bot = argv[++i];
    } else if (strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      o.sizes = ParseSizes(argv[++i]);
    } else {
      fprintf(stderr, "usage: tessarin-watchload --meta PATH --server PATH --bot PATH [--quick] [--sizes N,N,...]\n");
      return 2;
    }
  }
  // The programs run in folders of their own: their paths must be absolute.
  for (std::string* path : {&o.meta, &o.server, &o.bot}) {
    std::string absolute = AbsolutePath(*path);
    if (absolute.empty()) {
      fprintf(stderr, "tessarin-watchload: no program at '%s' (--meta, --server and --bot are needed)\n",
              path->c_str());
      return 2;
    }
    *path = absolute;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFiles();
  machine m = DescribeMachine();
  std::vector<step> steps = Search(o);
  m.loadAtEnd = LoadAverages();
  Print(steps, m);
  return Interrupted() ? 130 : 0;
}
