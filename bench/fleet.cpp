/*
 * Finds how many matches run at full pace side by side by growing and shrinking one fleet of live
 * servers. SearchMatches picks each N, Resize brings the fleet to that size, and Measure runs one
 * timed step over it and judges every match through Misses. A single thread plays all the clients,
 * so they are answered only while ServeAll runs; that is why waiting here is done by pumping and
 * not by sleeping. The fleet is kept from step to step, and StopAll ends it once the search is
 * over.
 */
#include "fleet.h"

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "clock.h"
#include "frames.h"
#include "procinfo.h"
#include "seats.h"
#include "liveserver.h"

namespace bench {

namespace {

const int kFollowersPerMatch = 2;
const int kSocketsPerMatch = kPlayers + kFollowersPerMatch;
const int64_t kMs = 1000000LL;
const int64_t kMoveEveryNs = 100 * kMs;
const int64_t kShotEveryNs = 2000 * kMs;
const int kWarmUpMs = 1000;
const int kSettleMs = 300;
// A step passes when every match keeps this pace, over at least this share of
// the step, and its players' probes stay under this p99 with none lost.
const double kFramesPerSecond = 100.0;
// Either side counts: 99.8 to 100.2 frames/s passes, and a server running too fast fails as well.
const double kFramesTolerance = 0.2;
// Pace is taken only from stretches where frames ran, so a match could look punctual on very few
// of them. A 10 s step needs at least 5 s covered.
const double kLeastCovered = 0.5;
const double kProbeP99Ms = 5.0;

// Held through unique_ptr in the fleet, so a match keeps its address while the vector grows and
// the seats pointers handed to PumpAll stay good.
struct match {
  liveserver server;
  seats clients;
};

using fleet = std::vector<std::unique_ptr<match>>;

// `stop` says nothing about N itself: time ran out, a server did not start, or the run was
// interrupted. It ends the search without touching `failed`.
enum class verdict { pass, fail, stop };

play_style MatchStyle() {
  play_style style;
  style.commandEveryNs = kMoveEveryNs;
  style.shotEveryNs = kShotEveryNs;
  style.chat = false;
  style.againWhenDecided = true;
  return style;
}

// As many matches as the generator's descriptors allow (each match has four
// client sockets, and an epoll set is opened per pump), at most `most`.
int MostMatches(int most) {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 1;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  // 64 descriptors are set aside for everything but client sockets. With a limit of 1024 and four
  // sockets a match, (1024 - 64) / 4 gives room for 240.
  long long room = (static_cast<long long>(files.rlim_cur) - 64) / kSocketsPerMatch;
  if (room < 1) room = 1;
  return room < most ? static_cast<int>(room) : most;
}

std::vector<seats*> Clients(const fleet& f) {
  std::vector<seats*> all;
  for (const std::unique_ptr<match>& m : f) all.push_back(&m->clients);
  return all;
}

void ServeAll(const fleet& f, int ms) {
  std::vector<seats*> all = Clients(f);
  PumpAll(all.data(), static_cast<int>(all.size()), ms);
}

void StopMatch(match* m) {
  m->server.Stop();
  CloseSeats(&m->clients);
}

void StopAll(fleet* f) {
  // Everyone is told at once; Stop then only waits.
  for (const std::unique_ptr<match>& m : *f)
    m->server.process.Signal(SIGTERM);
  for (std::unique_ptr<match>& m : *f) StopMatch(m.get());
  f->clear();
}

// The match joins the fleet only once its server runs and its sockets are open. On failure it is
// stopped here, since StopAll would never see it.
bool AddMatch(const fleet_plan& plan, fleet* f) {
  std::unique_ptr<match> m(new match);
  m->clients.style = MatchStyle();
  m->server.abandon = Interrupted;
  if (!m->server.Start(plan.server, plan.settings) ||
      !OpenSeats(&m->clients, m->server.port, kFollowersPerMatch)) {
    StopMatch(m.get());
    return false;
  }
  SeatMissing(&m->clients, 0, 0);
  f->push_back(std::move(m));
  // The matches already there are answered between two new ones.
  ServeAll(*f, 10);
  return true;
}

// Exactly `n` matches, every seat taken; false when a server would not start.
bool Resize(const fleet_plan& plan, fleet* f, int n) {
  // Shrinking takes the newest matches first. When bisecting goes from 16 down to 12, the first
  // twelve servers keep running and only four are stopped.
  while (static_cast<int>(f->size()) > n) {
    StopMatch(f->back().get());
    f->pop_back();
  }
  while (static_cast<int>(f->size()) < n && !Interrupted())
    if (!AddMatch(plan, f)) return false;
  // Matches kept from an earlier step may have lost clients, so those with fewer seated within the
  // last second than in use get them back before measuring.
  const int64_t recently = NowNs() - 1000 * kMs;
  for (std::unique_ptr<match>& m : *f)
    if (CountSeated(&m->clients, recently) < m->clients.used) SeatMissing(&m->clients, recently, 0);
  ServeAll(*f, kSettleMs);
  return !Interrupted();
}

// Why match `index` fails the step, or "" when it keeps up.
std::string Misses(int index, match* m, const frame_pace& pace, const summary& probe, double seconds) {
  // The order matters, as only the first miss is reported: a dead server would also show short
  // coverage, and a p99 means something only once there are probes.
  char why[160] = "";
  const stage_log& log = m->clients.log;
  if (!m->server.Running())
    snprintf(why, sizeof why, "match %d: its server ended", index);
  else if (pace.seconds < kLeastCovered * seconds)
    snprintf(why, sizeof why, "match %d: frames ran %.1f s of %.1f", index, pace.seconds, seconds);
  else if (std::fabs(pace.framesPerSecond - kFramesPerSecond) > kFramesTolerance)
    snprintf(why, sizeof why, "match %d: %.2f frames/s", index, pace.framesPerSecond);
  else if (log.probesLost > 0)
    snprintf(why, sizeof why, "match %d: %d probes lost", index, log.probesLost);
  else if (probe.n == 0)
    snprintf(why, sizeof why, "match %d: no probe answered", index);
  else if (probe.p99 >= kProbeP99Ms)
    snprintf(why, sizeof why, "match %d: probe p99 %.3f ms", index, probe.p99);
  return why;
}

fleet_step Measure(const fleet_plan& plan, fleet* f) {
  fleet_step step;
  step.matches = static_cast<int>(f->size());
  // The warm-up is served before the logs and CPU readings begin, so it does not count towards the
  // step.
  ServeAll(*f, kWarmUpMs);
  std::vector<int64_t> cpu;
  const int n = step.matches;
  // With four matches the offsets are 0, 25, 50 and 75 ms.
  for (int i = 0; i < n; ++i) {
    // Spread over one move interval, as players of separate matches would be.
    BeginStage(&(*f)[static_cast<size_t>(i)]->clients, kMoveEveryNs * i / n);
    cpu.push_back(CpuNs((*f)[static_cast<size_t>(i)]->server.process.Pid()));
  }
  const int64_t start = NowNs(), own = OwnCpuNs();
  ServeAll(*f, static_cast<int>(plan.stepSeconds * 1000));
  step.seconds = static_cast<double>(NowNs() - start) / 1e9;
  // CPU time over wall time, as a share of one core: 2.5 s of CPU in a 10 s step is 25. The
  // servers' sum can exceed 100.
  step.ownCpu = 100.0 * static_cast<double>(OwnCpuNs() - own) / 1e9 / step.seconds;
  int64_t serverNs = 0;
  for (int i = 0; i < n; ++i) {
    int64_t now = CpuNs((*f)[static_cast<size_t>(i)]->server.process.Pid());
    // A negative reading at either end leaves that server out of the sum, so it cannot distort the
    // total.
    if (now >= 0 && cpu[static_cast<size_t>(i)] >= 0) serverNs += now - cpu[static_cast<size_t>(i)];
  }
  step.serverCpu = 100.0 * static_cast<double>(serverNs) / 1e9 / step.seconds;
  step.pass = n > 0;
  std::vector<int64_t> probes;
  step.fpsLowest = 1e9;
  step.coveredLeast = 1;
  const int64_t recently = NowNs() - 500 * kMs;
  for (int i = 0; i < n; ++i) {
    match* m = (*f)[static_cast<size_t>(i)].get();
    EndStage(&m->clients);
    stage_log& log = m->clients.log;
    frame_pace pace = AnalyzeFrames(log.times);
    // Copied before Summarize, which gets the log's own vector by pointer and may change it.
    probes.insert(probes.end(), log.probeNs.begin(), log.probeNs.end());
    summary probe = Summarize(&log.probeNs);
    std::string why = Misses(i, m, pace, probe, step.seconds);
    // Later failures do not replace the first reason, but the loop goes on so that the worst
    // values cover all matches.
    if (!why.empty() && step.pass) {
      step.pass = false;
      step.why = why;
    }
    step.fpsLowest = std::min(step.fpsLowest, pace.framesPerSecond);
    step.fpsHighest = std::max(step.fpsHighest, pace.framesPerSecond);
    step.lateP99Worst = std::max(step.lateP99Worst, pace.lateness.p99);
    step.coveredLeast = std::min(step.coveredLeast, pace.seconds / step.seconds);
    step.probeP99Worst = std::max(step.probeP99Worst, probe.p99);
    step.probesLost += log.probesLost;
    step.gamesDecided += log.gamesDecided;
    step.gamesBegun += log.gamesBegun;
    step.dropNotices += log.aloneMessages + log.quitMessages;
    step.seated += CountSeated(&m->clients, recently);
    long long dirty = SmapsRollupValue(m->server.process.Pid(), "Private_Dirty");
    if (dirty > 0) step.dirtyKb += dirty;
  }
  if (n == 0) step.fpsLowest = 0;
  step.probe = Summarize(&probes);
  return step;
}

}  // namespace

// If 11 matches are the most that hold, 1, 2, 4 and 8 pass and 16 fails. Then 12 fails, 10 and 11
// pass, and the search ends with best 11 and failed 12.
fleet_outcome SearchMatches(const fleet_plan& plan) {
  fleet_outcome o;
  fleet f;
  const int most = MostMatches(plan.most);
  o.most = most;
  const int64_t deadline = NowNs() + static_cast<int64_t>(plan.budgetSeconds * 1e9);
  auto tryMatches = [&](int n) {
    // Tried once more when it fails: the machine is shared, and one stall of
    // another process can cost a match its pace for a moment.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int adding = n > static_cast<int>(f.size()) ? n - static_cast<int>(f.size()) : 0;
      // Estimated cost of one try, with 0.1 s for each server to start. Going from 8 to 16 with 10
      // s steps needs 10 + 1.3 + 0.8 = 12.1 s, or the try is not begun.
      double needed = plan.stepSeconds + (kWarmUpMs + kSettleMs) / 1000.0 + 0.1 * adding;
      if (static_cast<double>(deadline - NowNs()) / 1e9 < needed) {
        o.outOfTime = true;
        return verdict::stop;
      }
      fprintf(stderr, "[bench] %d matches%s\n", n, attempt > 0 ? " (second try)" : "");
      if (!Resize(plan, &f, n)) {
        if (!Interrupted()) o.problem = "a server did not start at " + std::to_string(n) + " matches";
        return verdict::stop;
      }
      o.steps.push_back(Measure(plan, &f));
      // An interrupted step stays in the list but is not judged, because it was cut short.
      if (Interrupted()) return verdict::stop;
      if (o.steps.back().pass) {
        o.best = std::max(o.best, n);
        return verdict::pass;
      }
    }
    return verdict::fail;
  };
  verdict last = verdict::pass;
  // The last doubling is clipped, so with `most` at 100 the step after 64 is 100. The break is
  // needed because n would stay at `most` and be tried again for ever.
  for (int n = 1; last == verdict::pass; n = std::min(2 * n, most)) {
    last = tryMatches(n);
    if (last == verdict::fail) o.failed = n;
    if (n == most) break;
  }
  // When nothing failed, `failed` is 0 and this loop is skipped. Otherwise it narrows the gap
  // until the two are neighbours.
  while (last != verdict::stop && o.failed > o.best + 1) {
    int middle = (o.best + o.failed) / 2;
    last = tryMatches(middle);
    if (last == verdict::fail) o.failed = middle;
  }
  StopAll(&f);
  return o;
}

// Later entries win, and the pointer leads into `o.steps`, so it holds only while that vector is
// left alone.
const fleet_step* BestStep(const fleet_outcome& o) {
  const fleet_step* best = nullptr;
  for (const fleet_step& s : o.steps)
    if (s.pass && s.matches == o.best) best = &s;
  return best;
}

}  // namespace bench
