// Frame pace seen from outside: with a time-left report every second frame,
// the game time in each report tells the frame it left in, so its arrival can
// be set against a steady 10 ms schedule.
#pragma once

#include <vector>

#include "seats.h"
#include "stats.h"

namespace bench {

struct frame_pace {
  double framesPerSecond = 0;
  summary lateness;  // ms behind the schedule
  double seconds = 0;  // time covered by the reports
};

// The reports split into runs wherever the game restarts, the clock speeds
// up, or no report came for a second (a player missing stops the frames);
// each run is set against its own schedule, anchored at its earliest report.
// Frames/s is taken, in each run, between the most punctual report of its
// first quarter and that of its last quarter.
frame_pace AnalyzeFrames(const std::vector<time_report>& reports);

}  // namespace bench
