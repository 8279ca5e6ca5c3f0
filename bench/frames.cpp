#include "frames.h"

#include <algorithm>

namespace bench {

namespace {

const int64_t kFrameNs = 10000000LL;
const int64_t kGapNs = 1000000000LL;

bool Breaks(const time_report& before, const time_report& now) {
  return now.gametime >= before.gametime || now.timestep != 1 ||
         now.arrivalNs - before.arrivalNs > kGapNs;
}

// Lateness of reports [first, last) against the schedule through the
// earliest of them; adds frames and time covered to the totals.
void Run(const std::vector<time_report>& r, size_t first, size_t last, std::vector<int64_t>* lateness,
         double* frames, double* seconds) {
  if (last - first < 2) return;
  // Offset of each report from its frame's place on the schedule.
  std::vector<int64_t> offsets;
  for (size_t i = first; i < last; ++i)
    offsets.push_back(r[i].arrivalNs - (r[first].gametime - r[i].gametime) * kFrameNs);
  int64_t anchor = *std::min_element(offsets.begin(), offsets.end());
  for (int64_t o : offsets) lateness->push_back(o - anchor);
  *frames += r[first].gametime - r[last - 1].gametime;
  *seconds += static_cast<double>(r[last - 1].arrivalNs - r[first].arrivalNs) / 1e9;
}

}  // namespace

frame_pace AnalyzeFrames(const std::vector<time_report>& reports) {
  frame_pace pace;
  std::vector<int64_t> lateness;
  double frames = 0;
  size_t first = 0;
  for (size_t i = 1; i <= reports.size(); ++i) {
    if (i < reports.size() && !Breaks(reports[i - 1], reports[i])) continue;
    Run(reports, first, i, &lateness, &frames, &pace.seconds);
    first = i;
  }
  pace.lateness = Summarize(&lateness);
  pace.framesPerSecond = pace.seconds > 0 ? frames / pace.seconds : 0;
  return pace;
}

}  // namespace bench
