// tessarin-historyload: the benchmark of the games kept (scripts/bench.sh
// --history). Four steps:
//
// 1. Seeds: a real tessarin-meta with a history file and recordall=1 lists
//    24 real tessarinds, each with two tessarin-bots of mixed levels that
//    rematch, for 100 s: a few dozen real recordings of bot games.
// 2. The database: those games copied 100,000 times into a fresh history
//    file through the store's own interface (history_fill.h), with a few
//    thousand nicknames, times over 89 days and some games cut short; the
//    disk is checked first, the fill timed, the file's bytes per game told.
// 3. Reading it: a tessarin-meta on that file answers /games, /games.json,
//    /games.json?player=NICK, /players/NICK.json and /players/NICK to 100
//    keep-alive readers asking 100 times a second in all (http_readers.h),
//    for the busiest nickname and a typical one; nginx serves a body of the
//    same bytes to the same readers right after each, in the same run
//    (nginx_reference.h). Three runs; the medians are the figures.
// 4. Recording while serving: 50 tessarinds, half with two bots and half
//    with a bot and a player that never moves, listed by a tessarin-meta on
//    a copy of the database (full: every game stored retires the oldest);
//    alternately without recordings (recordall=0) and with 50 in progress
//    (recordall=1 maxrecorded=50), three windows each: the /servers.json
//    readers as above and, beside them, one connection asking for a small
//    page file 100 times a second, the serving loop's lateness as seen from
//    outside (the answer of a request that costs the loop next to nothing is
//    late by as much as the loop is busy with other work).
//
//   tessarin-historyload --meta PATH --server PATH --bot PATH --idle PATH
//       [--nginx PATH] [--cpus 12,13] [--load-cpus 2-11,14] [--db FILE [--only reading|recording]]
//       [--quick]
//
// --cpus runs the metaserver and nginx on those CPUs (taskset), and this
// program and everything it starts on --load-cpus (default: the others).
// --db FILE keeps the database there, and uses it as it is when it exists
// (steps 1 and 2 skipped); --only reading or --only recording then runs
// that step alone. Progress goes to standard error, the tables and
// a "BENCH" line to standard output.
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "children.h"
#include "clock.h"
#include "cpus.h"
#include "history_fill.h"
#include "history_site.h"
#include "http_readers.h"
#include "nginx_reference.h"
#include "played_servers.h"
#include "procinfo.h"
#include "stats.h"

namespace bench {
volatile sig_atomic_t gInterrupted = 0;
}

namespace {

using namespace bench;

const int kReaders = 100;
const int kReadsPerSecond = 100;
const double kGoalP99Ms = 20.0;
const double kGoalRecordingRatio = 1.10;
// A bound on what a game takes in the file, for the check before anything
// is recorded (a game of the shipped length compresses to a few KiB; the
// check after the seeds uses what they took).
const long long kBoundBytesPerGame = 32 * 1024;
// Bots of near levels often play to the time limit: a minute, three on
// equal scores. 24 servers for 100 s leave a few dozen games.
const int kSeedServers = 24;
const int kSeedPairs = 12;
const int kMinSeeds = 24, kMinSeedsQuick = 8;
const int kRecordingServers = 50;
// The page file the lateness probe asks for: small, answered from memory.
const char kProbePath[] = "/pages/list.js";

struct options {
  std::string meta, server, bot, idle;
  std::string nginx = "/usr/sbin/nginx";
  std::string cpus, loadCpus;
  std::string db;
  std::string only;  // "reading" or "recording": that step alone, on --db
  bool quick = false;
};

void OnSignal(int) { gInterrupted = 1; }

// ---- Small helpers ----

long long FreeBytes(const std::string& folder) {
  struct statvfs s {};
  if (statvfs(folder.c_str(), &s) != 0) return -1;
  return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

std::string Gib(long long bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  return text;
}

long long MemoryKb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") return kb;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// A number from the metaserver's /metrics ("name value" on its own line); -1 when absent.
long long Metric(int port, const std::string& name) {
  std::string body;
  if (!FetchOnce(port, "/metrics", 5000, &body)) return -1;
  size_t at = body.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return atoll(body.c_str() + at + name.size() + 2);
}

int Listed(int port) {
  std::string body;
  if (!FetchOnce(port, "/servers.json", 5000, &body)) return -1;
  nlohmann::json list = nlohmann::json::parse(body, nullptr, false);
  if (list.is_discarded() || !list.contains("servers")) return -1;
  return static_cast<int>(list["servers"].size());
}

// Until `done` holds, asked every half second, for at most `seconds`.
template <typename Check>
bool WaitUntil(Check done, int seconds) {
  for (int waited = 0; waited < seconds * 2 && !Interrupted(); ++waited) {
    if (done()) return true;
    SleepMs(500);
  }
  return done();
}

reader_results Read(int port, const std::string& path, int connections, int perSecond, int seconds) {
  http_readers readers;
  readers.Start(port, path, connections, perSecond);
  SleepMs(seconds * 1000);
  return readers.Stop();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The metaserver, with `lines` added to what every run needs: loopback, the
// readers' connections, the list's state file and the event lines as the
// package starts it with (TESSARIN_LOG=events). Its folder is the caller's.
bool StartMeta(const options& o, const std::string& folder, int port, const std::string& lines, child* c) {
  std::ofstream conf(folder + "/meta.conf");
  conf << "# written by the history benchmark\n"
       << "port=" << port << "\nhttpport=" << port << "\nlisten=127.0.0.1\n"
       << "connectionsperaddress=" << kReaders + 20 << "\n"
       << "statefile=" << folder << "/servers.state\n"
       << lines;
  conf.close();
  setenv("TESSARIN_LOG", "events", 1);
  c->dir.clear();
  c->pid = Spawn(OnCpus(o.cpus, {o.meta, folder + "/meta.conf"}), folder, folder + "/meta.txt");
  unsetenv("TESSARIN_LOG");
  return c->pid > 0 && WaitForHttp(port, 10000);
}

// ---- Step 1: the seeds ----

const char* const kDescriptions[] = {"Friday league", "Lunch break duels", "Beginners welcome", "Night owls' server",
                                     "Ladder practice", "Club room 2"};

bool RecordSeeds(const options& o, const std::string& path, int seconds) {
  std::string folder = TempDir("tessarin-historyseeds");
  int port = FreePort();
  child meta;
  // pinginterval=500: listed, and so recorded, within a second.
  if (!StartMeta(o, folder, port, "historyfile=" + path + "\nrecordall=1\npinginterval=500\n", &meta)) {
    fprintf(stderr, "the seeds' metaserver did not start (%s/meta.txt)\n", folder.c_str());
    StopChild(&meta);
    return false;
  }
  static const int kLevels[kSeedPairs][2] = {{1, 5}, {2, 4}, {3, 3}, {1, 3}, {2, 5}, {4, 5},
                                               {1, 2}, {3, 5}, {2, 3}, {4, 4}, {1, 4}, {5, 5}};
  played_programs programs{o.server, o.bot, ""};
  std::vector<played_server> servers(kSeedServers);
  bool started = true;
  for (int i = 0; i < kSeedServers && started; ++i) {
    servers[i].levels[0] = kLevels[i % kSeedPairs][0];
    servers[i].levels[1] = kLevels[i % kSeedPairs][1];
    servers[i].description = kDescriptions[i % 6];
    started = StartPlayedServer(programs, port, i, &servers[i]);
  }
  if (started) {
    fprintf(stderr, "  seeds: %d servers, two bots each, recorded for %d s\n", kSeedServers, seconds);
    for (int s = 0; s < seconds && !Interrupted(); s += 10) {
      SleepMs(10000);
      fprintf(stderr, "  seeds: %lld games recorded\n", Metric(port, "tessarin_meta_games_recorded"));
    }
  }
  StopChild(&meta);  // the games in progress end as cut: not taken as seeds
  for (played_server& s : servers) StopPlayedServer(&s);
  std::filesystem::remove_all(folder);
  return started && !Interrupted();
}

// ---- Step 3: reading ----

struct route {
  std::string what, path;
};

struct read_run {
  summary meta, nginx;
  long long metaFailed = 0, nginxFailed = 0, metaLate = 0, nginxLate = 0, bytes = 0;
  double cpuPercent = 0;
  std::string loadAtStart, loadAtEnd;
};

struct route_figures {
  route r;
  std::vector<read_run> runs;
  double p50 = 0, p99 = 0, nginxP50 = 0, nginxP99 = 0;
};

read_run ReadRoute(const options& o, const child& meta, int port, const route& r, int seconds) {
  read_run run;
  run.loadAtStart = LoadAverages();
  std::string body;
  if (!FetchOnce(port, r.path, 10000, &body)) {
    fprintf(stderr, "  %s: no answer 200\n", r.path.c_str());
    run.metaFailed = 1;
    return run;
  }
  int64_t cpuBefore = CpuNs(meta.pid), wallBefore = NowNs();
  reader_results m = Read(port, r.path, kReaders, kReadsPerSecond, seconds);
  run.cpuPercent = 100.0 * static_cast<double>(CpuNs(meta.pid) - cpuBefore) / static_cast<double>(NowNs() - wallBefore);
  run.meta = Summarize(&m.latenciesNs);
  run.metaFailed = m.failed;
  run.metaLate = m.late;
  run.bytes = m.bodyBytes;
  child nginx;
  int nginxPort = 0;
  if (StartNginx(o.nginx, o.cpus, "body", body, &nginxPort, &nginx)) {
    reader_results n = Read(nginxPort, "/body", kReaders, kReadsPerSecond, seconds);
    run.nginx = Summarize(&n.latenciesNs);
    run.nginxFailed = n.failed;
    run.nginxLate = n.late;
  } else {
    fprintf(stderr, "  nginx did not start\n");
    run.nginxFailed = 1;
  }
  StopChild(&nginx);
  run.loadAtEnd = LoadAverages();
  fprintf(stderr, "  %-40s p50 %.2f p99 %.2f ms (nginx %.2f / %.2f), %lld bytes, load %s\n", r.path.c_str(),
          run.meta.p50, run.meta.p99, run.nginx.p50, run.nginx.p99, run.bytes, run.loadAtEnd.c_str());
  return run;
}

std::vector<route_figures> ReadHistory(const options& o, const std::string& db, const history_figures& f, int runs,
                                       int seconds) {
  std::vector<route_figures> out;
  std::string folder = TempDir("tessarin-historyread");
  int port = FreePort();
  child meta;
  if (!StartMeta(o, folder, port, "historyfile=" + db + "\n", &meta)) {
    fprintf(stderr, "the metaserver did not start (%s/meta.txt)\n", folder.c_str());
    StopChild(&meta);
    return out;
  }
  std::string busiest = meta::PercentEncode(f.busiest), typical = meta::PercentEncode(f.typical);
  std::vector<route> routes = {
      {"/games (the page)", "/games"},
      {"/games.json (the newest 25)", "/games.json"},
      {"/games.json?player= busiest", "/games.json?player=" + busiest},
      {"/games.json?player= typical", "/games.json?player=" + typical},
      {"/players/NICK.json busiest", "/players/" + busiest + ".json"},
      {"/players/NICK.json typical", "/players/" + typical + ".json"},
      {"/players/NICK (the page)", "/players/" + busiest},
  };
  for (const route& r : routes) out.push_back(route_figures{r, {}, 0, 0, 0, 0});
  for (int run = 0; run < runs && !Interrupted(); ++run) {
    fprintf(stderr, "  reading, run %d of %d\n", run + 1, runs);
    for (route_figures& rf : out) rf.runs.push_back(ReadRoute(o, meta, port, rf.r, seconds));
  }
  for (route_figures& rf : out) {
    std::vector<double> p50, p99, n50, n99;
    for (const read_run& x : rf.runs) {
      p50.push_back(x.meta.p50);
      p99.push_back(x.meta.p99);
      n50.push_back(x.nginx.p50);
      n99.push_back(x.nginx.p99);
    }
    rf.p50 = Median(p50);
    rf.p99 = Median(p99);
    rf.nginxP50 = Median(n50);
    rf.nginxP99 = Median(n99);
  }
  StopChild(&meta);
  std::filesystem::remove_all(folder);
  return out;
}

// ---- Step 4: recording while serving ----

struct recording_window {
  bool recording = false;
  int listed = 0;
  long long inProgress = 0;  // tessarin_meta_recordings at the window's start
  long long stored = 0;      // games stored during the window
  long long writeMaxUs = 0;
  double cpuPercent = 0;
  summary list, probe;
  long long listFailed = 0, probeFailed = 0, listLate = 0, probeLate = 0, listBytes = 0;
  std::string loadAtStart, loadAtEnd;
};

recording_window MeasureRecording(const options& o, const std::string& folder, int port, const std::string& db,
                                  bool recording, int seconds) {
  recording_window w;
  w.recording = recording;
  w.loadAtStart = LoadAverages();
  child meta;
  std::string lines = "historyfile=" + db + "\nrecordall=" + (recording ? "1" : "0") + "\nmaxrecorded=" +
                      std::to_string(kRecordingServers) + "\n";
  if (!StartMeta(o, folder, port, lines, &meta)) {
    fprintf(stderr, "  the metaserver did not start (%s/meta.txt)\n", folder.c_str());
    StopChild(&meta);
    return w;
  }
  WaitUntil([&] { return Listed(port) >= kRecordingServers; }, 60);
  if (recording) WaitUntil([&] { return Metric(port, "tessarin_meta_recordings") >= kRecordingServers; }, 60);
  SleepMs(3000);  // the follows' first pictures and the first recordings under way
  w.listed = Listed(port);
  w.inProgress = Metric(port, "tessarin_meta_recordings");
  long long storedBefore = Metric(port, "tessarin_meta_games_recorded");
  int64_t cpuBefore = CpuNs(meta.pid), wallBefore = NowNs();
  http_readers list, probe;
  list.Start(port, "/servers.json", kReaders, kReadsPerSecond);
  probe.Start(port, kProbePath, 1, kReadsPerSecond);
  SleepMs(seconds * 1000);
  reader_results l = list.Stop(), p = probe.Stop();
  w.cpuPercent = 100.0 * static_cast<double>(CpuNs(meta.pid) - cpuBefore) / static_cast<double>(NowNs() - wallBefore);
  w.stored = Metric(port, "tessarin_meta_games_recorded") - storedBefore;
  w.writeMaxUs = Metric(port, "tessarin_meta_history_write_latency_max_us");
  w.list = Summarize(&l.latenciesNs);
  w.probe = Summarize(&p.latenciesNs);
  w.listFailed = l.failed;
  w.probeFailed = p.failed;
  w.listLate = l.late;
  w.probeLate = p.late;
  w.listBytes = l.bodyBytes;
  StopChild(&meta);
  w.loadAtEnd = LoadAverages();
  fprintf(stderr, "  %s: %d listed, %lld recordings, %lld stored; list p50 %.2f p99 %.2f ms; probe p99 %.2f ms; load %s\n",
          recording ? "with recordings" : "without       ", w.listed, w.inProgress, w.stored, w.list.p50, w.list.p99,
          w.probe.p99, w.loadAtEnd.c_str());
  return w;
}

std::vector<recording_window> RecordWhileServing(const options& o, const std::string& db, int rounds, int seconds) {
  std::vector<recording_window> out;
  std::string folder = TempDir("tessarin-historyrec");
  std::string copy = folder + "/history.sqlite";
  std::error_code failed;
  // A copy at the retention's bound: every game stored retires the oldest.
  std::filesystem::copy_file(db, copy, failed);
  if (failed) {
    fprintf(stderr, "could not copy %s: %s\n", db.c_str(), failed.message().c_str());
    return out;
  }
  int port = FreePort();
  // A game server announces itself at its start and then once a minute: a
  // metaserver that lists them first writes the state file every later
  // window's metaserver starts from (each confirms the servers by challenge
  // within seconds).
  child lister;
  if (!StartMeta(o, folder, port, "historyfile=" + copy + "\nrecordall=0\n", &lister)) {
    fprintf(stderr, "the metaserver did not start (%s/meta.txt)\n", folder.c_str());
    StopChild(&lister);
    std::filesystem::remove_all(folder);
    return out;
  }
  played_programs programs{o.server, o.bot, o.idle};
  std::vector<played_server> servers(kRecordingServers);
  bool started = true;
  for (int i = 0; i < kRecordingServers && started; ++i) {
    servers[i].levels[0] = 1 + i % 5;
    servers[i].levels[1] = i < kRecordingServers / 2 ? 1 + (i / 5) % 5 : 0;  // 0: the idle player
    servers[i].description = kDescriptions[i % 6];
    started = StartPlayedServer(programs, port, i, &servers[i]);
  }
  if (started) {
    fprintf(stderr, "  %d servers: %d with two bots, %d with a bot and an idle player\n", kRecordingServers,
            kRecordingServers / 2, kRecordingServers - kRecordingServers / 2);
    if (!WaitUntil([&] { return Listed(port) >= kRecordingServers; }, 60))
      fprintf(stderr, "  only %d of %d servers listed\n", Listed(port), kRecordingServers);
  }
  StopChild(&lister);
  if (started) {
    for (int r = 0; r < rounds && !Interrupted(); ++r)
      for (bool recording : {false, true})
        if (!Interrupted()) out.push_back(MeasureRecording(o, folder, port, copy, recording, seconds));
  }
  for (played_server& s : servers) StopPlayedServer(&s);
  std::filesystem::remove_all(folder);
  return out;
}

// ---- The report ----

void PrintFill(const history_figures& f, const fill_result* fill, long long seeds, long long needed, long long free) {
  printf("\n### The database\n\n");
  if (fill != nullptr)
    printf("%lld seed games recorded; %lld copies stored through game_store::Add in %.1f s (%.0f games/s), %lld refused\n",
           seeds, fill->stored, fill->seconds, fill->seconds > 0 ? fill->stored / fill->seconds : 0.0, fill->refused);
  else
    printf("an existing database, used as it is\n");
  printf("disk: about %s needed (the file and its copy for the recording step), %s free before\n\n",
         Gib(needed).c_str(), Gib(free).c_str());
  double games = static_cast<double>(std::max(1LL, f.games));
  printf("| games | file | bytes per game | recording, plain | recording, stored | the rest per game | free pages | nicknames |\n");
  printf("|---|---|---|---|---|---|---|---|\n");
  printf("| %lld | %.1f MiB (+ %lld B WAL) | %.0f | %.0f | %.0f | %.0f | %lld | %lld |\n", f.games,
         f.fileBytes / 1048576.0, f.walBytes, f.fileBytes / games, f.logBytes / games, f.storedBytes / games,
         (f.fileBytes - f.storedBytes) / games, f.freePages, f.nicknames);
  printf("\nbusiest nickname \"%s\": %lld games, %lld opponents; typical (the median) \"%s\": %lld games\n",
         f.busiest.c_str(), f.busiestGames, f.busiestOpponents, f.typical.c_str(), f.typicalGames);
  if (!f.tables.empty()) {
    printf("\n| table or index | MiB | bytes per game |\n|---|---|---|\n");
    for (const auto& t : f.tables)
      printf("| %s | %.1f | %.0f |\n", t.first.c_str(), t.second / 1048576.0, t.second / games);
  }
}

void PrintReads(const std::vector<route_figures>& routes) {
  printf("\n### Reading it: %d keep-alive readers, %d requests/s in all; nginx the same body\n\n", kReaders,
         kReadsPerSecond);
  printf("| route | body bytes | p50 ms | p99 ms | nginx p50 | nginx p99 | p99 / nginx | runs' p99 | failed | late | load at start / end |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const route_figures& rf : routes) {
    std::string each, loads;
    long long failed = 0, late = 0, bytes = 0;
    for (const read_run& x : rf.runs) {
      char one[32];
      snprintf(one, sizeof one, "%s%.2f", each.empty() ? "" : ", ", x.meta.p99);
      each += one;
      loads += (loads.empty() ? "" : "; ") + x.loadAtStart.substr(0, x.loadAtStart.find(' ')) + " / " +
               x.loadAtEnd.substr(0, x.loadAtEnd.find(' '));
      failed += x.metaFailed + x.nginxFailed;
      late += x.metaLate + x.nginxLate;
      bytes = x.bytes;
    }
    printf("| %s | %lld | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %lld | %lld | %s |\n", rf.r.what.c_str(), bytes,
           rf.p50, rf.p99, rf.nginxP50, rf.nginxP99, Ratio(rf.p99, rf.nginxP99), each.c_str(), failed, late,
           loads.c_str());
  }
}

struct recording_medians {
  double listP99[2] = {0, 0}, probeP99[2] = {0, 0}, probeP50[2] = {0, 0}, listP50[2] = {0, 0}, cpu[2] = {0, 0};
};

recording_medians PrintRecording(const std::vector<recording_window>& windows) {
  printf("\n### Recording while serving: %d servers, /servers.json to %d readers at %d/s, the probe %s at %d/s\n\n",
         kRecordingServers, kReaders, kReadsPerSecond, kProbePath, kReadsPerSecond);
  printf("| window | recordings | listed | games stored | CPU %% | list bytes | list p50 | list p99 | probe p50 | probe p99 | probe max | longest write | failed | late | load at start / end |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> listP99[2], probeP99[2], probeP50[2], listP50[2], cpu[2];
  int n = 0;
  for (const recording_window& w : windows) {
    printf("| %d %s | %lld | %d | %lld | %.1f | %lld | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f ms | %lld | %lld | %s / %s |\n",
           ++n, w.recording ? "with" : "without", w.inProgress, w.listed, w.stored, w.cpuPercent, w.listBytes,
           w.list.p50, w.list.p99, w.probe.p50, w.probe.p99, w.probe.max, w.writeMaxUs / 1000.0,
           w.listFailed + w.probeFailed, w.listLate + w.probeLate, w.loadAtStart.c_str(), w.loadAtEnd.c_str());
    int k = w.recording ? 1 : 0;
    listP99[k].push_back(w.list.p99);
    listP50[k].push_back(w.list.p50);
    probeP99[k].push_back(w.probe.p99);
    probeP50[k].push_back(w.probe.p50);
    cpu[k].push_back(w.cpuPercent);
  }
  recording_medians m;
  for (int k = 0; k < 2; ++k) {
    m.listP99[k] = Median(listP99[k]);
    m.listP50[k] = Median(listP50[k]);
    m.probeP99[k] = Median(probeP99[k]);
    m.probeP50[k] = Median(probeP50[k]);
    m.cpu[k] = Median(cpu[k]);
  }
  printf("\nmedians without / with: /servers.json p50 %.2f / %.2f ms, p99 %.2f / %.2f ms (ratio %.2f, goal <= %.2f); "
         "probe p50 %.2f / %.2f ms, p99 %.2f / %.2f ms (ratio %.2f); CPU %.1f / %.1f %% of a core\n",
         m.listP50[0], m.listP50[1], m.listP99[0], m.listP99[1], Ratio(m.listP99[1], m.listP99[0]), kGoalRecordingRatio,
         m.probeP50[0], m.probeP50[1], m.probeP99[0], m.probeP99[1], Ratio(m.probeP99[1], m.probeP99[0]), m.cpu[0],
         m.cpu[1]);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--meta" && more) o.meta = argv[++i];
    else if (a == "--server" && more) o.server = argv[++i];
    else if (a == "--bot" && more) o.bot = argv[++i];
    else if (a == "--idle" && more) o.idle = argv[++i];
    else if (a == "--nginx" && more) o.nginx = argv[++i];
    else if (a == "--cpus" && more) o.cpus = argv[++i];
    else if (a == "--load-cpus" && more) o.loadCpus = argv[++i];
    else if (a == "--db" && more) o.db = argv[++i];
    else if (a == "--only" && more) o.only = argv[++i];
    else if (a == "--quick") o.quick = true;
    else {
      fprintf(stderr,
              "usage: tessarin-historyload --meta PATH --server PATH --bot PATH --idle PATH [--nginx PATH]\n"
              "                            [--cpus LIST] [--load-cpus LIST] [--db FILE [--only reading|recording]] [--quick]\n");
      return 2;
    }
  }
  if (!o.only.empty() && (o.db.empty() || !std::filesystem::exists(o.db) || (o.only != "reading" && o.only != "recording"))) {
    fprintf(stderr, "tessarin-historyload: --only reading|recording wants the database of an earlier run (--db FILE)\n");
    return 2;
  }
  // The programs run in folders of their own: their paths must not be relative.
  for (std::string* path : {&o.meta, &o.server, &o.bot, &o.idle}) {
    std::string absolute = AbsolutePath(*path);
    if (absolute.empty()) {
      fprintf(stderr, "tessarin-historyload: no program at \"%s\"\n", path->c_str());
      return 2;
    }
    *path = absolute;
  }
  // Before any thread starts: the threads and children take this program's CPUs.
  if (!o.cpus.empty() && !PinLoad(o.cpus, o.loadCpus, "tessarin-historyload")) return 2;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFiles();
  machine m = DescribeMachine();

  fill_settings fill;
  int seedSeconds = 100, runs = 3, seconds = 20;
  if (o.quick) {
    fill.games = 10000;
    seedSeconds = 40;
    runs = 1;
    seconds = 5;
  }
  std::string work = TempDir("tessarin-historybench");
  bool keep = !o.db.empty();
  std::string db = keep ? o.db : work + "/history.sqlite";
  std::string dbFolder = std::filesystem::path(db).parent_path().string();
  bool reuse = keep && std::filesystem::exists(db);
  if (keep && !reuse && !dbFolder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(dbFolder, ignored);
  }
  long long freeBefore = FreeBytes(dbFolder.empty() ? "." : dbFolder);
  long long needed = 2 * fill.games * kBoundBytesPerGame;
  fprintf(stderr, "disk: %s free in %s; at most %s needed (%lld games at %lld KiB, the file and its copy)\n",
          Gib(freeBefore).c_str(), dbFolder.c_str(), Gib(needed).c_str(), fill.games, kBoundBytesPerGame / 1024);
  if (freeBefore >= 0 && freeBefore < needed && !reuse) {
    fprintf(stderr, "tessarin-historyload: not enough free disk\n");
    return 1;
  }

  fill_result filled;
  long long seedCount = 0;
  if (!reuse) {
    std::string seedDb = work + "/seeds.sqlite";
    fprintf(stderr, "step 1: recording the seeds\n");
    std::vector<seed_game> seeds;
    std::string error;
    int fewest = o.quick ? kMinSeedsQuick : kMinSeeds;
    for (int attempt = 0; attempt < 2 && static_cast<int>(seeds.size()) < fewest && !Interrupted(); ++attempt) {
      if (!RecordSeeds(o, seedDb, seedSeconds)) break;
      seeds.clear();
      if (!ReadSeedGames(seedDb, &seeds, &error)) fprintf(stderr, "the seeds: %s\n", error.c_str());
    }
    seedCount = static_cast<long long>(seeds.size());
    if (seedCount < fewest) {
      fprintf(stderr, "tessarin-historyload: only %lld games with a result recorded\n", seedCount);
      std::filesystem::remove_all(work);
      return 1;
    }
    history_figures seedFigures;
    if (MeasureHistory(seedDb, &seedFigures, &error)) {
      long long perGame = seedFigures.fileBytes / std::max(1LL, seedFigures.games);
      needed = 2 * fill.games * (perGame + perGame / 4);
      fprintf(stderr, "the seeds take %lld bytes a game in their file: about %s needed\n", perGame,
              Gib(needed).c_str());
      if (freeBefore >= 0 && freeBefore < needed) {
        fprintf(stderr, "tessarin-historyload: not enough free disk\n");
        std::filesystem::remove_all(work);
        return 1;
      }
    }
    fprintf(stderr, "step 2: copying %lld seed games into %lld\n", seedCount, fill.games);
    if (!FillHistory(seeds, db, fill, &filled)) {
      fprintf(stderr, "tessarin-historyload: the fill failed: %s\n", filled.firstError.c_str());
      std::filesystem::remove_all(work);
      return 1;
    }
  }
  history_figures figures;
  std::string error;
  if (!MeasureHistory(db, &figures, &error)) {
    fprintf(stderr, "tessarin-historyload: %s\n", error.c_str());
    std::filesystem::remove_all(work);
    return 1;
  }
  std::vector<route_figures> reads;
  if (o.only != "recording") {
    fprintf(stderr, "step 3: reading %lld games\n", figures.games);
    reads = ReadHistory(o, db, figures, runs, seconds);
  }
  std::vector<recording_window> windows;
  if (o.only != "reading" && !Interrupted()) {
    fprintf(stderr, "step 4: recording while serving\n");
    windows = RecordWhileServing(o, db, runs, seconds);
  }
  m.loadAtEnd = LoadAverages();

  long long memoryKb = MemoryKb();
  printf("\nHistory benchmark: %d cores, %s, %.1f GiB, kernel %s\n", m.cores, m.cpu.c_str(), memoryKb / 1048576.0,
         m.kernel.c_str());
  printf("load average at start %s, at end %s\n", m.loadAtStart.c_str(), m.loadAtEnd.c_str());
  if (!o.cpus.empty())
    printf("the metaserver and nginx on CPUs %s, the load on %s\n", o.cpus.c_str(),
           o.loadCpus.empty() ? "the others" : o.loadCpus.c_str());
  printf("%d run(s) of %d s per route and window; figures are medians of the runs\n", runs, seconds);
  PrintFill(figures, reuse ? nullptr : &filled, seedCount, needed, freeBefore);
  PrintReads(reads);
  recording_medians rec = PrintRecording(windows);

  double worstP99 = 0;
  for (const route_figures& rf : reads) worstP99 = std::max(worstP99, rf.p99);
  printf("\nBENCH mode=history games=%lld bytes_per_game=%.0f fill_s=%.1f worst_p99_ms=%.2f goal_p99_ms=%.0f "
         "list_p99_without=%.2f list_p99_with=%.2f list_ratio=%.2f probe_p99_without=%.2f probe_p99_with=%.2f\n",
         figures.games, static_cast<double>(figures.fileBytes) / std::max(1LL, figures.games), filled.seconds, worstP99,
         kGoalP99Ms, rec.listP99[0], rec.listP99[1], Ratio(rec.listP99[1], rec.listP99[0]), rec.probeP99[0],
         rec.probeP99[1]);
  std::filesystem::remove_all(work);
  return Interrupted() ? 130 : 0;
}
