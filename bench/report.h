// Everything one run measured, printed as one table and one line of
// key=value pairs for machines.
#pragma once

#include <string>
#include <vector>

#include "fleet.h"
#include "frames.h"
#include "pace.h"
#include "procinfo.h"
#include "stats.h"

namespace bench {

// One stage with the players seated: no junk (rate 0, "play") or a flood.
struct stage_row {
  std::string name;
  long long rateAsked = 0;  // junk/s asked for; -1: as fast as the generator can
  double offered = 0;       // junk/s sent
  int seatsBefore = 0;
  int kept = 0;             // seats still pinged by the server after the stage
  int aloneMessages = 0;
  int quitMessages = 0;
  long long kernelDrops = 0;
  frame_pace frames;
  summary probe;
  int probesLost = 0;
  summary chat;
  int chatsSent = 0;
  double serverCpu = 0;  // % of one core
  double ownCpu = 0;     // the generator's, % of one core
  double seconds = 0;
};

struct results {
  machine host;
  std::string server;
  bool quick = false;
  bool matchesMode = false;  // the idle stage and the matches per host, nothing else
  summary echoRtt;
  int echoLost = 0;
  capacity echoRate;
  double generatorMax = 0;
  double idleSeconds = 0;
  double idleCpu = 0;              // % of one core
  double idleSwitchesPerSecond = 0;
  summary idlePing;
  int idlePingLost = 0;
  capacity serverRate;
  std::vector<stage_row> stages;
  long long peakRssKb = -1;
  long long privateDirtyKb = -1;
  fleet_plan fleetPlan;
  fleet_outcome fleet;
  double ownCpu = 0;  // the generator over the whole run, % of one core
  double seconds = 0;
  std::string problem;  // why a part could not be measured, if one could not
};

void PrintReport(const results& r);

// The matches-per-host mode: the idle stage and the search for N.
void PrintMatchesReport(const results& r);

}  // namespace bench
