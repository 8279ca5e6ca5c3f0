/*
 * Turns finished benchmark results into text on standard output; it measures nothing itself. One
 * report covers latency, capacity and load stages, the other the search for how many matches a
 * host carries. Both open with the machine and the idle server's cost, go on to tables for a
 * reader, and end with a single line of key=value fields starting with "BENCH", for a program. The
 * heading already shows the load at the end of the run, so the results must be complete before
 * either report is printed.
 */
#include "report.h"

#include <cstdio>
#include <string>

namespace bench {

namespace {

// A duration, or "-" when nothing was timed.
std::string Ms(double value, int n) {
  // The count decides, not the value: a measured zero still prints as "0.000".
  if (n == 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// How many times the echo a duration is: 0.150 ms against an echo of 0.050 ms gives "3.0". The
// check on echo also keeps the division from giving infinity or NaN.
std::string Times(double value, double echo, int n) {
  if (n == 0 || echo <= 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.1f", value / echo);
  return text;
}

// One row of the latency table, with the column widths of the heading in Latencies; change both
// together. Durations and ratios arrive as strings so that "-" can take a number's place.
void Line(const std::string& name, const summary& s, const summary& echo, int lost) {
  printf("  %-34s %5d %9s %9s %9s %9s %7s %7s %7s %5d\n", name.c_str(), s.n, Ms(s.p50, s.n).c_str(),
         Ms(s.p90, s.n).c_str(), Ms(s.p99, s.n).c_str(), Ms(s.max, s.n).c_str(), Times(s.p50, echo.p50, s.n).c_str(),
         Times(s.p90, echo.p90, s.n).c_str(), Times(s.p99, echo.p99, s.n).c_str(), lost);
}

void Steps(const char* name, const capacity& c) {
  printf("  %s search (asked/s -> sent/s, p50 ms, lost %%):", name);
  for (const rate_step& s : c.steps)
    printf(" %lld->%.0f %.2f %.1f%%%s;", s.rate, s.offered, s.latency.p50, s.lostPercent, s.pass ? "" : " FAIL");
  printf("\n");
}

// The title is appended directly to "benchmark", so a title that is not empty brings its own
// separator, as in ": matches per host".
void Header(const results& r, const char* title) {
  printf("\nTessarin server benchmark%s%s\n", title, r.quick ? " (quick mode: short stages)" : "");
  printf("machine: %d cores, kernel %s, CPU %s\n", r.host.cores, r.host.kernel.c_str(), r.host.cpu.c_str());
  printf("load average (1, 5, 15 min): %s at the start, %s at the end\n", r.host.loadAtStart.c_str(),
         r.host.loadAtEnd.c_str());
  printf("server:  %s\n", r.server.c_str());
  // The note follows this flag and not the title, so the flag has to be set in results meant for
  // PrintMatchesReport. Only the other report has echo figures to divide by.
  if (r.matchesMode)
    printf("other sessions share this machine, so every figure depends on what else runs\n\n");
  else
    printf("ratios (xecho) divide by the raw UDP echo measured in this run; other sessions share this\n"
         "machine, so absolute figures are noisy\n\n");
}

void Limits(const results& r) {
  printf("raw UDP echo (the generator to itself through the loopback)\n");
  printf("  round trip ms  p50 %.3f  p90 %.3f  p99 %.3f  max %.3f  (%d probes, %d lost)\n", r.echoRtt.p50,
         r.echoRtt.p90, r.echoRtt.p99, r.echoRtt.max, r.echoRtt.n, r.echoLost);
  printf("  answered/s (p50 < 20 ms, < 1 %% lost)   %lld\n", r.echoRate.best);
  printf("  generator's highest offer             %.0f datagrams/s (one thread, sendmmsg)\n", r.generatorMax);
  Steps("echo", r.echoRate);
  printf("\n");
}

void Idle(const results& r) {
  printf("idle server, no clients, %.0f s\n", r.idleSeconds);
  printf("  CPU %.4f %% of a core, %.1f voluntary context switches/s\n\n", r.idleCpu,
         r.idleSwitchesPerSecond);
}

void Latencies(const results& r) {
  printf("  %-34s %5s %9s %9s %9s %9s %7s %7s %7s %5s\n", "latency, ms", "n", "p50", "p90", "p99", "max",
         "p50/e", "p90/e", "p99/e", "lost");
  Line("PING->PONG stranger, idle", r.idlePing, r.echoRtt, r.idlePingLost);
  for (const stage_row& s : r.stages) {
    Line("PING->PONG players, " + s.name, s.probe, r.echoRtt, s.probesLost);
    // Chats have no loss counter of their own: 50 sent with 48 timed leaves 2 lost.
    Line("chat 0->1, " + s.name, s.chat, r.echoRtt, s.chatsSent - s.chat.n);
  }
  printf("\ncapacity: stranger PINGs answered/s (p50 < 20 ms, < 1 %% lost): %lld = %.3f x echo (%lld/s)\n",
         r.serverRate.best, Ratio(static_cast<double>(r.serverRate.best), static_cast<double>(r.echoRate.best)),
         r.echoRate.best);
  Steps("server", r.serverRate);
}

// Prints one row per stage, then the legend. The heading and the row have separate format strings
// that must agree in width: "%3d/%-2d" fills the six characters of "kept", and "%6.1f%%" the seven
// of a CPU column.
void Stages(const results& r) {
  printf("\nstages with 2 players + 10 followers (players move, probe 5/s each, player 0 chats 5/s)\n");
  printf("  %-12s %9s %6s %5s %6s %9s %8s %8s %8s %8s %6s %9s %7s %7s\n", "stage", "junk/s", "kept", "quit",
         "alone", "kern.drop", "frames/s", "late p50", "late p99", "late max", "late s", "probe p90",
         "srv CPU", "gen CPU");
  for (const stage_row& s : r.stages) {
    const summary& late = s.frames.lateness;
    printf("  %-12s %9.0f %3d/%-2d %5d %6d %9lld %8.2f %8s %8s %8s %6.1f %9s %6.1f%% %6.1f%%\n", s.name.c_str(),
           s.offered, s.kept, s.seatsBefore, s.quitMessages, s.aloneMessages, s.kernelDrops,
           s.frames.framesPerSecond, Ms(late.p50, late.n).c_str(), Ms(late.p99, late.n).c_str(),
           Ms(late.max, late.n).c_str(), s.frames.seconds, Ms(s.probe.p90, s.probe.n).c_str(), s.serverCpu,
           s.ownCpu);
  }
  printf("  (late: ms a time-left report arrived behind its frame's 10 ms schedule, over \"late s\" seconds\n"
         "   of running frames; kept: seats the server still pings after the stage, out of those seated\n"
         "   before it; quit/alone: drop notices the clients saw; kern.drop: datagrams the kernel dropped\n"
         "   at the server's receive queue; CPU in %% of one core)\n");
}

void Memory(const results& r) {
  printf("\nmemory: peak RSS %lld kB, private dirty %lld kB (largest seen)\n", r.peakRssKb, r.privateDirtyKb);
  printf("load generator: %.1f %% of a core over the run (%.0f s)\n", r.ownCpu, r.seconds);
  if (!r.problem.empty()) printf("PROBLEM: %s\n", r.problem.c_str());
}

// Untimed figures read "NA" rather than a zero that looks like a result.
std::string Field(double value, int n) { return n == 0 ? "NA" : Ms(value, n); }

// Writes five fields, each with a space before it and no newline after, so that calls can be
// chained on one line. The key becomes the prefix: "echo_rtt" gives "echo_rtt_n",
// "echo_rtt_p50_ms" and so on.
void Summary(const std::string& key, const summary& s) {
  const char* k = key.c_str();
  printf(" %s_n=%d %s_p50_ms=%s %s_p90_ms=%s %s_p99_ms=%s %s_max_ms=%s", k, s.n, k, Field(s.p50, s.n).c_str(), k,
         Field(s.p90, s.n).c_str(), k, Field(s.p99, s.n).c_str(), k, Field(s.max, s.n).c_str());
}

// Compares the medians only. Unlike Times it looks at the sample counts of both sides and answers
// "NA", as the other fields of the "BENCH" line do.
std::string RatioField(const summary& s, const summary& echo) {
  if (s.n == 0 || echo.n == 0) return "NA";
  char text[32];
  snprintf(text, sizeof text, "%.2f", Ratio(s.p50, echo.p50));
  return text;
}

// The load averages as one field: "0.52,0.61,0.70".
std::string LoadField(std::string load) {
  // Works on a copy, so the results keep their spaces for the heading. Left in, the spaces would
  // split one field into three.
  for (char& c : load)
    if (c == ' ') c = ',';
  return load;
}

// Builds one long line out of many printf calls; only the last of them ends it. A newline anywhere
// between would cut the record in two for whoever parses it.
void MachineLine(const results& r) {
  printf("\nBENCH cores=%d kernel=%s quick=%d load_start=%s load_end=%s", r.host.cores, r.host.kernel.c_str(),
         r.quick ? 1 : 0, LoadField(r.host.loadAtStart).c_str(), LoadField(r.host.loadAtEnd).c_str());
  Summary("echo_rtt", r.echoRtt);
  printf(" echo_rate=%lld generator_max_rate=%.0f", r.echoRate.best, r.generatorMax);
  printf(" idle_cpu_pct=%.4f idle_vcsw_per_s=%.1f", r.idleCpu, r.idleSwitchesPerSecond);
  Summary("idle_ping", r.idlePing);
  printf(" idle_ping_p50_x_echo=%s", RatioField(r.idlePing, r.echoRtt).c_str());
  printf(" capacity=%lld capacity_x_echo=%.4f", r.serverRate.best,
         Ratio(static_cast<double>(r.serverRate.best), static_cast<double>(r.echoRate.best)));
  for (const stage_row& s : r.stages) {
    // The stage name goes into the keys unchanged, so it must hold no spaces or "=" and must
    // differ from the other stages' names, or fields would break apart or collide.
    const std::string k = s.name;
    Summary(k + "_probe", s.probe);
    Summary(k + "_chat", s.chat);
    Summary(k + "_late", s.frames.lateness);
    printf(" %s_probe_p50_x_echo=%s %s_chat_p50_x_echo=%s", k.c_str(), RatioField(s.probe, r.echoRtt).c_str(),
           k.c_str(), RatioField(s.chat, r.echoRtt).c_str());
    printf(" %s_junk_per_s=%.0f %s_kept=%d/%d %s_kernel_drops=%lld %s_fps=%.2f %s_server_cpu_pct=%.1f"
           " %s_generator_cpu_pct=%.1f",
           k.c_str(), s.offered, k.c_str(), s.kept, s.seatsBefore, k.c_str(), s.kernelDrops, k.c_str(),
           s.frames.framesPerSecond, k.c_str(), s.serverCpu, k.c_str(), s.ownCpu);
  }
  printf(" peak_rss_kb=%lld private_dirty_kb=%lld generator_cpu_pct=%.1f seconds=%.0f\n", r.peakRssKb,
         r.privateDirtyKb, r.ownCpu, r.seconds);
}

// Explains the test, prints a row per step tried, and then sums up the largest passing number of
// matches and its cost per match.
void Fleet(const results& r) {
  const fleet_outcome& o = r.fleet;
  printf("matches per host: N servers, each with 2 players (a move every 100 ms, a shot every 2 s, \"NEWGAME\"\n"
         "  once a game is decided, 5 probes/s each) and 2 followers, all answering the server's PINGs;\n"
         "  %.0f s per step; a step passes when every match keeps 100.0 +- 0.2 frames/s over at least half\n"
         "  the step and its players' probe p99 < 5 ms with none lost\n",
         r.fleetPlan.stepSeconds);
  printf("  %7s %4s %7s %7s %8s %7s %9s %9s %9s %4s %7s %7s %5s %8s %9s %7s %9s  %s\n", "matches", "pass", "fps low",
         "fps hi", "late p99", "covered", "probe p50", "probe p99", "worst p99", "lost", "games", "seated", "drops",
         "srv CPU", "CPU/match", "gen CPU", "dirty/mt", "why");
  // The seats are out of 4 * matches, two players and two followers each: 12 for three matches.
  // coveredLeast is a fraction, so 0.85 prints as 85%.
  for (const fleet_step& s : o.steps)
    printf("  %7d %4s %7.2f %7.2f %8.3f %6.0f%% %9s %9s %9s %4d %3d/%-3d %3d/%-3d %5d %7.1f%% %8.2f%% %6.1f%% %6.0f kB  %s\n",
           s.matches, s.pass ? "yes" : "no", s.fpsLowest, s.fpsHighest, s.lateP99Worst, 100.0 * s.coveredLeast,
           Ms(s.probe.p50, s.probe.n).c_str(), Ms(s.probe.p99, s.probe.n).c_str(),
           Ms(s.probeP99Worst, s.probe.n).c_str(), s.probesLost, s.gamesDecided, s.gamesBegun, s.seated, 4 * s.matches,
           s.dropNotices, s.serverCpu, s.cpuPerMatch(), s.ownCpu, s.dirtyKbPerMatch(), s.why.c_str());
  printf("  (fps low/hi: the slowest and fastest match; late p99 and worst p99: the worst match's frame\n"
         "   lateness and probe p99, ms; covered: the least share of the step a match's frames ran; probe\n"
         "   p50/p99: all matches' probes together; games: decided/begun again; srv CPU: all servers, %% of one\n"
         "   core; dirty/mt: private dirty per server)\n\n");
  // May be null, in which case the figures per match below are left out.
  const fleet_step* best = BestStep(o);
  printf("largest N: %d matches", o.best);
  // A failed count of 0 means that no size was given up on, so the search ended either at its
  // upper limit or for lack of time; the notes say which.
  if (o.failed > 0) printf(" (%d failed twice)", o.failed);
  if (o.failed == 0 && o.best == o.most) printf(" (the most the search tries)");
  if (o.outOfTime) printf(" (the search stopped at its time budget)");
  // 12 matches on 8 cores give 1.5; an unknown core count prints 0.0 instead of dividing by zero.
  printf(" on %d cores = %.1f matches per core\n", r.host.cores,
         r.host.cores > 0 ? static_cast<double>(o.best) / r.host.cores : 0.0);
  if (best != nullptr) {
    // The last figure is the generator's share of the CPU both sides used: 20 % of a core for the
    // generator and 60 % for the servers make 25 %.
    printf("at %d matches: CPU %.2f %% of a core per match, private dirty %.0f kB per match; load generator\n"
           "  %.1f %% of a core = %.0f %% of the CPU the servers and the generator used\n",
           best->matches, best->cpuPerMatch(), best->dirtyKbPerMatch(), best->ownCpu,
           Ratio(100.0 * best->ownCpu, best->ownCpu + best->serverCpu));
    // In this report privateDirtyKb stands for the idle server and is the base of the memory
    // ratio; Memory prints the same field as the largest value seen.
    printf("against the idle server (%.4f %% of a core, %lld kB private dirty): CPU ", r.idleCpu,
           r.privateDirtyKb);
    // An idle server may use too little CPU to register, and dividing by that zero would print
    // "inf".
    if (r.idleCpu > 0)
      printf("%.0f x", best->cpuPerMatch() / r.idleCpu);
    else
      printf("no finite ratio (the idle server used no measurable CPU)");
    printf(", memory %.2f x\n", Ratio(best->dirtyKbPerMatch(), static_cast<double>(r.privateDirtyKb)));
  }
  printf("load generator: %.1f %% of a core over the run (%.0f s)\n", r.ownCpu, r.seconds);
  // The search and the run as a whole each have their own problem text, so two such lines can
  // appear.
  if (!o.problem.empty()) printf("PROBLEM: %s\n", o.problem.c_str());
  if (!r.problem.empty()) printf("PROBLEM: %s\n", r.problem.c_str());
}

// The matches counterpart of MachineLine, again one line from many calls. "mode=matches" right
// after "BENCH" tells the two kinds of record apart.
void FleetLine(const results& r) {
  const fleet_outcome& o = r.fleet;
  const fleet_step* best = BestStep(o);
  printf("\nBENCH mode=matches cores=%d kernel=%s quick=%d load_start=%s load_end=%s idle_cpu_pct=%.4f"
         " idle_dirty_kb=%lld",
         r.host.cores, r.host.kernel.c_str(), r.quick ? 1 : 0, LoadField(r.host.loadAtStart).c_str(),
         LoadField(r.host.loadAtEnd).c_str(), r.idleCpu, r.privateDirtyKb);
  printf(" matches_best=%d matches_failed=%d out_of_time=%d matches_per_core=%.1f", o.best, o.failed,
         o.outOfTime ? 1 : 0, r.host.cores > 0 ? static_cast<double>(o.best) / r.host.cores : 0.0);
  // Without a best step the fields from cpu_per_match_pct to dirty_x_idle are missing altogether,
  // not "NA", so a parser should look fields up by key and not by position.
  if (best != nullptr) {
    printf(" cpu_per_match_pct=%.3f dirty_kb_per_match=%.0f generator_cpu_pct=%.1f", best->cpuPerMatch(),
           best->dirtyKbPerMatch(), best->ownCpu);
    if (r.idleCpu > 0)
      printf(" cpu_x_idle=%.1f", best->cpuPerMatch() / r.idleCpu);
    else
      printf(" cpu_x_idle=NA");
    printf(" dirty_x_idle=%.2f", Ratio(best->dirtyKbPerMatch(), static_cast<double>(r.privateDirtyKb)));
  }
  // Steps are joined by commas without spaces to stay one field, for example
  // "steps=1:pass,2:pass,4:fail".
  printf(" steps=");
  for (size_t i = 0; i < o.steps.size(); ++i)
    printf("%s%d:%s", i > 0 ? "," : "", o.steps[i].matches, o.steps[i].pass ? "pass" : "fail");
  printf(" seconds=%.0f\n", r.seconds);
}

}  // namespace

void PrintMatchesReport(const results& r) {
  Header(r, ": matches per host");
  Idle(r);
  Fleet(r);
  FleetLine(r);
  // When output goes to a file or pipe it is buffered; the flush hands over the finished report
  // now, even if the program later ends abnormally.
  fflush(stdout);
}

// The echo limits come before the latencies because the ratios there are measured against them,
// and the "BENCH" line comes last.
void PrintReport(const results& r) {
  Header(r, "");
  Limits(r);
  Idle(r);
  Latencies(r);
  Stages(r);
  Memory(r);
  MachineLine(r);
  fflush(stdout);
}

}  // namespace bench
