// What one followed game leaves behind: who played it on which server, when,
// how it ended, and its recording (recording.h). The recorder makes one for
// each game it saw end; the store keeps it; the pages show it.
#pragma once

#include <string>
#include <vector>

namespace meta {

// Who held a seat from when (ms from the recording's start): a seat that
// changes hands during a game has more than one holder.
struct seat_holder {
  int seat;
  std::string nick;
  long long fromMs;
};

struct game_record {
  std::string address;      // "127.0.0.1:5555"
  std::string description;  // as listed when the recording began
  long long startedUnixMs = 0, endedUnixMs = 0;
  std::string nicks[2];              // the holders at the end (seat 0, seat 1)
  std::vector<seat_holder> holders;  // every holder, in order (at least one per seat)
  bool joined = false;               // the follower arrived during the game: its start is not known
  std::string joinedAt;              // "M:SS" of the game clock when it arrived
  int winner = -1;                   // 0 or 1; -1 when none
  std::string how;                   // "home-rows" "piece-through" "time-up" "unknown" "unfinished" "abandoned"
  int scores[2] = {0, 0};
  int lines[2] = {0, 0};
  long long durationMs = 0;  // the end line's ms
  int botLevel[2] = {0, 0};  // 1..5 when that seat was one of this metaserver's bots, else 0
  std::string log;           // the recording text (recording.h)
};

}  // namespace meta
