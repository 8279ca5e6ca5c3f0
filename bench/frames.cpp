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

// The least offset among offsets [from, to): the report of that stretch that
// came closest to its frame's place on the schedule.
size_t Earliest(const std::vector<int64_t>& offsets, size_t from, size_t to) {
  return static_cast<size_t>(std::min_element(offsets.begin() + static_cast<long>(from),
                                              offsets.begin() + static_cast<long>(to)) -
                             offsets.begin());
}

// Lateness of reports [first, last) against the schedule through the
// earliest of them; adds the time covered to `seconds`, and frames and the
// time they took to `paced` and `pacedSeconds`.
void Run(const std::vector<time_report>& r, size_t first, size_t last, std::vector<int64_t>* lateness,
         double* seconds, double* paced, double* pacedSeconds) {
  if (last - first < 2) return;
  // Offset of each report from its frame's place on the schedule.
  std::vector<int64_t> offsets;
  for (size_t i = first; i < last; ++i)
    offsets.push_back(r[i].arrivalNs - (r[first].gametime - r[i].gametime) * kFrameNs);
  int64_t anchor = *std::min_element(offsets.begin(), offsets.end());
  for (int64_t o : offsets) lateness->push_back(o - anchor);
  *seconds += static_cast<double>(r[last - 1].arrivalNs - r[first].arrivalNs) / 1e9;
  // The pace is taken between the most punctual report of the first quarter
  // and that of the last: a report is only ever delayed, so these two lie
  // closest to the server's own frame clock, and a late first or last report
  // does not tilt the rate (a short run: its first and last report).
  size_t n = offsets.size(), a = 0, b = n - 1;
  if (n >= 8) {
    a = Earliest(offsets, 0, n / 4);
    b = Earliest(offsets, n - n / 4, n);
  }
  *paced += r[first + a].gametime - r[first + b].gametime;
  *pacedSeconds += static_cast<double>(r[first + b].arrivalNs - r[first + a].arrivalNs) / 1e9;
}

}  // namespace

frame_pace AnalyzeFrames(const std::vector<time_report>& reports) {
  frame_pace pace;
  std::vector<int64_t> lateness;
  double frames = 0, framesSeconds = 0;
  size_t first = 0;
  for (size_t i = 1; i <= reports.size(); ++i) {
    if (i < reports.size() && !Breaks(reports[i - 1], reports[i])) continue;
    Run(reports, first, i, &lateness, &pace.seconds, &frames, &framesSeconds);
    first = i;
  }
  pace.lateness = Summarize(&lateness);
  pace.framesPerSecond = framesSeconds > 0 ? frames / framesSeconds : 0;
  return pace;
}

}  // namespace bench
