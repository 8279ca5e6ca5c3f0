// tessarin-load: the benchmark's load generator. It measures the loopback
// limit with an echo of its own, starts the server under test on a free
// port, and then measures it idle, at rising PING rates, and with two players
// and ten followers seated, first without and then under a junk flood. With
// --matches it measures one idle server and then how many matches this
// machine holds, each in a server of its own (fleet.h).
//
//   tessarin-load --server build-release/tessarind [--quick] [--matches]
//
// Progress goes to standard error, the table and the final "BENCH" line of
// key=value pairs to standard output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "echo.h"
#include "fleet.h"
#include "frames.h"
#include "pace.h"
#include "procinfo.h"
#include "report.h"
#include "seats.h"
#include "liveserver.h"

namespace bench {
volatile sig_atomic_t gInterrupted = 0;
}

namespace {

using namespace bench;

// A game that outlasts the run: an hour of game time, no boost for ten
// minutes without shots, a time-left report every second frame; the shipped
// time-out, so that a client the server cannot hear is really dropped.
const char kSettings[] =
    "infoline=Tessarin benchmark\n"
    "gametime=60\n"
    "contactmetaserver=0\n"
    "timeout=5000\n"
    "noshoottime=60000\n"
    "timeupdaterate=1\n"
    "followers=1\n";

// Games that end and begin again, as they do when people play: five minutes of
// game time, the shipped drop and shot times and boost threshold, a time-left
// report every second frame while a game is undecided.
const char kMatchSettings[] =
    "infoline=Tessarin benchmark, matches per host\n"
    "gametime=5\n"
    "contactmetaserver=0\n"
    "timeout=5000\n"
    "newblocktime=350\n"
    "noshoottime=3000\n"
    "droptime=40\n"
    "shoottime=160\n"
    "timeupdaterate=1\n"
    "followers=1\n";

struct plan {
  std::string server;
  bool quick = false;
  bool matches = false;
  int echoProbes = 500;
  int idleSeconds = 30;
  int idleProbes = 500;
  double stepSeconds = 1.5;
  int playSeconds = 25;
  int floodSeconds = 22;
  // The matches mode: the idle stage (above) and then steps of this length
  // within this budget, so that the whole mode stays within about 5 minutes.
  double matchStepSeconds = 10;
  double matchBudgetSeconds = 240;
};

void OnSignal(int) { gInterrupted = 1; }

void CatchSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void Progress(const char* what) {
  fprintf(stderr, "[bench] %s\n", what);
  fflush(stderr);
}

bool ReadPlan(int argc, char** argv, plan* p) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--server") == 0 && i + 1 < argc)
      p->server = argv[++i];
    else if (strcmp(argv[i], "--quick") == 0)
      p->quick = true;
    else if (strcmp(argv[i], "--matches") == 0)
      p->matches = true;
    else
      return false;
  }
  if (p->quick) {
    p->echoProbes = 200;
    p->idleSeconds = 5;
    p->idleProbes = 200;
    p->stepSeconds = 0.7;
    p->playSeconds = 5;
    p->floodSeconds = 4;
    p->matchStepSeconds = 3;
    p->matchBudgetSeconds = 60;
  }
  if (p->server.empty()) return false;
  // The server runs in a folder of its own, so its path must not be relative.
  char* absolute = realpath(p->server.c_str(), nullptr);
  if (absolute == nullptr) return false;
  p->server = absolute;
  free(absolute);
  return true;
}

void MeasureLimits(const plan& p, results* r) {
  echo e;
  if (!StartEcho(&e)) {
    r->problem = "no echo socket";
    return;
  }
  Progress("raw UDP echo: round trips");
  probe_series rtt = ProbeOneByOne(e.sock.Port(), p.echoProbes, 10);
  r->echoRtt = Summarize(&rtt.rttNs);
  r->echoLost = rtt.lost;
  Progress("the generator's highest offer");
  r->generatorMax = MaxOffer(1.0);
  Progress("raw UDP echo: answered rate");
  r->echoRate = SearchCapacity(e.sock.Port(), 1000, static_cast<long long>(r->generatorMax), p.stepSeconds);
  StopEcho(&e);
}

void WaitSeconds(int seconds) {
  for (int i = 0; i < seconds * 10 && !Interrupted(); ++i) SleepMs(100);
}

void MeasureIdle(const plan& p, liveserver* s, results* r) {
  Progress("idle server: CPU and context switches");
  WaitSeconds(1);  // start-up settles
  int64_t start = NowNs();
  int64_t cpu = CpuNs(s->process.Pid());
  long long switches = StatusValue(s->process.Pid(), "voluntary_ctxt_switches");
  WaitSeconds(p.idleSeconds);
  double elapsed = static_cast<double>(NowNs() - start) / 1e9;
  r->idleSeconds = elapsed;
  r->idleCpu = 100.0 * static_cast<double>(CpuNs(s->process.Pid()) - cpu) / 1e9 / elapsed;
  r->idleSwitchesPerSecond =
      static_cast<double>(StatusValue(s->process.Pid(), "voluntary_ctxt_switches") - switches) / elapsed;
  Progress("idle server: PING round trips");
  probe_series ping = ProbeOneByOne(s->port, p.idleProbes, 10);
  r->idlePing = Summarize(&ping.rttNs);
  r->idlePingLost = ping.lost;
}

void NoteMemory(liveserver* s, results* r) {
  long long dirty = SmapsRollupValue(s->process.Pid(), "Private_Dirty");
  if (dirty > r->privateDirtyKb) r->privateDirtyKb = dirty;
  long long peak = StatusValue(s->process.Pid(), "VmHWM");
  if (peak > r->peakRssKb) r->peakRssKb = peak;
}

// Until the server answers a stranger's "PING" again, serving the seats
// meanwhile; the moment it did, or 0 after 20 s.
int64_t Drained(seats* t, int port) {
  udpsocket u;
  if (!u.Open(1 << 16)) return 0;
  char buffer[64];
  int64_t drained = 0;
  for (int i = 0; i < 100 && drained == 0 && !Interrupted(); ++i) {
    u.Send(port, "PING");
    Pump(t, 200);
    if (u.Receive(buffer, sizeof buffer, 0) >= 0) drained = NowNs();
  }
  u.Close();
  return drained;
}

std::string StageName(long long rate) {
  if (rate == 0) return "play";
  if (rate < 0) return "flood_max";
  return "flood_" + std::to_string(rate);
}

void Settle(seats* t, liveserver* s, stage_row* row) {
  int64_t drained = Drained(t, s->port);
  if (drained == 0) drained = NowNs();
  Pump(t, 400);
  row->kept = CountSeated(t, drained);
  row->kernelDrops = KernelDrops(s->port) - row->kernelDrops;
  if (row->kept < kSeats) {
    Progress("seating the dropped clients again");
    SeatMissing(t, drained);
  }
}

stage_row RunStage(const plan& p, long long rate, seats* t, liveserver* s, results* r) {
  stage_row row;
  row.name = StageName(rate);
  row.rateAsked = rate;
  Progress(("stage " + row.name).c_str());
  row.seatsBefore = CountSeated(t, NowNs() - 500000000LL);
  row.kernelDrops = KernelDrops(s->port);
  int64_t start = NowNs(), cpu = CpuNs(s->process.Pid()), own = OwnCpuNs();
  flood f;
  BeginStage(t);
  if (rate != 0) StartFlood(&f, s->port, rate < 0 ? 0 : rate);
  Pump(t, (rate == 0 ? p.playSeconds : p.floodSeconds) * 1000);
  if (rate != 0) StopFlood(&f);
  EndStage(t);
  row.seconds = static_cast<double>(NowNs() - start) / 1e9;
  row.serverCpu = 100.0 * static_cast<double>(CpuNs(s->process.Pid()) - cpu) / 1e9 / row.seconds;
  row.ownCpu = 100.0 * static_cast<double>(OwnCpuNs() - own) / 1e9 / row.seconds;
  if (rate != 0 && f.stopNs > f.startNs)
    row.offered = static_cast<double>(f.sent) * 1e9 / static_cast<double>(f.stopNs - f.startNs);
  row.frames = AnalyzeFrames(t->log.times);
  row.probe = Summarize(&t->log.probeNs);
  row.probesLost = t->log.probesLost;
  row.chat = Summarize(&t->log.chatNs);
  row.chatsSent = static_cast<int>(t->log.chatSentNs.size());
  row.aloneMessages = t->log.aloneMessages;
  row.quitMessages = t->log.quitMessages;
  NoteMemory(s, r);
  Settle(t, s, &row);
  return row;
}

void MeasureSeated(const plan& p, liveserver* s, results* r) {
  seats t;
  if (!OpenSeats(&t, s->port)) {
    r->problem = "no client sockets";
    CloseSeats(&t);
    return;
  }
  Progress("seating two players and ten followers");
  if (SeatMissing(&t, NowNs()) != kSeats) r->problem = "not every client could be seated";
  long long rates[] = {0, 1000, 10000, 30000, 100000, -1};
  for (long long rate : rates) {
    if (Interrupted() || !s->Running()) break;
    // Beyond the generator's reach a paced rate would only be its maximum again.
    if (rate > 0 && static_cast<double>(rate) > 0.8 * r->generatorMax) continue;
    r->stages.push_back(RunStage(p, rate, &t, s, r));
  }
  CloseSeats(&t);
}

// Starts the server with `settings` and measures it idle; false (with the
// problem noted) when it did not start.
bool StartIdle(const plan& p, const char* settings, liveserver* s, results* r) {
  Progress("starting the server");
  s->abandon = Interrupted;
  if (!s->Start(p.server, settings)) {
    r->problem = "the server did not start or answer PING: " + p.server;
    s->Stop();
    return false;
  }
  MeasureIdle(p, s, r);
  NoteMemory(s, r);
  return true;
}

void MeasureServer(const plan& p, results* r) {
  liveserver s;
  if (!StartIdle(p, kSettings, &s, r)) return;
  Progress("server: answered rate");
  if (!Interrupted())
    r->serverRate = SearchCapacity(s.port, 50, static_cast<long long>(r->generatorMax), p.stepSeconds);
  NoteMemory(&s, r);
  if (!Interrupted()) MeasureSeated(p, &s, r);
  if (!s.Running()) r->problem = "the server ended during the run";
  s.Stop();
}

// One idle server, with the settings of the matches, as the cost to compare a
// match with; then the search for the number of matches.
void MeasureMatches(const plan& p, results* r) {
  liveserver s;
  if (!StartIdle(p, kMatchSettings, &s, r)) return;
  s.Stop();
  if (Interrupted()) return;
  Progress("matches per host");
  r->fleetPlan.server = p.server;
  r->fleetPlan.settings = kMatchSettings;
  r->fleetPlan.stepSeconds = p.matchStepSeconds;
  r->fleetPlan.budgetSeconds = p.matchBudgetSeconds;
  r->fleet = SearchMatches(r->fleetPlan);
}

}  // namespace

int main(int argc, char** argv) {
  plan p;
  if (!ReadPlan(argc, argv, &p)) {
    fprintf(stderr, "usage: %s --server PATH [--quick] [--matches]\n", argv[0]);
    return 2;
  }
  CatchSignals();
  results r;
  r.host = DescribeMachine();
  r.server = p.server;
  r.quick = p.quick;
  r.matchesMode = p.matches;
  int64_t start = NowNs(), own = OwnCpuNs();
  if (p.matches) {
    MeasureMatches(p, &r);
  } else {
    MeasureLimits(p, &r);
    if (!Interrupted()) MeasureServer(p, &r);
  }
  r.seconds = static_cast<double>(NowNs() - start) / 1e9;
  r.ownCpu = 100.0 * static_cast<double>(OwnCpuNs() - own) / 1e9 / r.seconds;
  r.host.loadAtEnd = LoadAverages();
  if (Interrupted()) r.problem = "interrupted";
  if (p.matches)
    PrintMatchesReport(r);
  else
    PrintReport(r);
  return Interrupted() ? 130 : 0;
}
