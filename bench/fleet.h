// Matches per host: N servers on this machine, each holding one match of two
// players and two followers served by one thread of the generator, and the
// largest N at which every match keeps its frame pace and answers its
// players' probes in time.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

struct fleet_plan {
  std::string server;
  std::string settings;
  double stepSeconds = 10;    // measured per step
  double budgetSeconds = 240;  // for the whole search
  int most = 256;              // matches at the most
};

// One step: N matches measured together for `seconds`.
struct fleet_step {
  int matches = 0;
  double seconds = 0;
  bool pass = false;
  std::string why;  // the first failing match and what it missed
  double fpsLowest = 0, fpsHighest = 0;
  double lateP99Worst = 0;   // ms, the worst match's frame lateness p99
  double coveredLeast = 0;   // the least share of the step a match's frames ran
  double probeP99Worst = 0;  // ms, the worst match's probe p99
  summary probe;             // every match's probes together
  int probesLost = 0;
  int gamesDecided = 0;
  int gamesBegun = 0;
  int seated = 0;            // seats still pinged by their server at the end
  int dropNotices = 0;       // "YOUAREALONE" and "CHAT Quit: " seen
  double serverCpu = 0;      // all servers, % of one core
  double ownCpu = 0;         // the generator, % of one core
  long long dirtyKb = 0;     // private dirty of all servers
  double cpuPerMatch() const { return matches > 0 ? serverCpu / matches : 0; }
  double dirtyKbPerMatch() const { return matches > 0 ? static_cast<double>(dirtyKb) / matches : 0; }
};

struct fleet_outcome {
  std::vector<fleet_step> steps;
  int best = 0;           // the largest N that passed
  int failed = 0;         // the smallest N that failed (after a second try), or 0
  int most = 0;           // the largest N the search would try
  bool outOfTime = false;  // the search stopped at its time budget
  std::string problem;
};

// Searches N upwards by doubling from 1, then bisects between the largest
// pass and the smallest failure; a failed step is tried once more.
fleet_outcome SearchMatches(const fleet_plan& plan);

// The step of `o` at its best N (its latest passing try), or null.
const fleet_step* BestStep(const fleet_outcome& o);

}  // namespace bench
