#pragma once

#include <string>
#include <vector>

namespace meta {

struct seat_holder { int seat; std::string nick; long long fromMs; };  // who held a seat from when
struct game_record {
  std::string address;        // "127.0.0.1:5555"
  std::string description;    // as listed when the recording began
  long long startedUnixMs = 0, endedUnixMs = 0;
  std::string nicks[2];       // the holders at the end (seat 0, seat 1)
  std::vector<seat_holder> holders;  // every holder, in order (at least one per seat)
  bool joined = false; std::string joinedAt;  // "M:SS" when the start is not known
  int winner = -1;            // 0 or 1; -1 when none
  std::string how;            // "home-rows" "piece-through" "time-up" "unknown" "unfinished" "abandoned"
  int scores[2] = {0, 0}; int lines[2] = {0, 0};
  long long durationMs = 0;   // end line's ms
  int botLevel[2] = {0, 0};   // 1..5 when that seat was one of this metaserver's bots, else 0
  std::string log;            // the recording text (section 1)
};

}  // namespace meta
