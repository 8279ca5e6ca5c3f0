// Two players and ten followers, all served from the calling thread: every
// "PING n" is answered at once, and while a stage is measured the players
// move, probe the server with "PING", and player 0 chats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "udpio.h"

namespace bench {

const int kPlayers = 2;
const int kFollowers = 10;
const int kSeats = kPlayers + kFollowers;

struct seat {
  udp sock;
  char nick[24] = {0};
  bool player = false;
  bool accepted = false;
  bool denied = false;
  std::string refusal;
  int64_t lastPingNs = 0;     // last "PING n" from the server
  int64_t probeSentNs = 0;    // an own "PING" awaiting its "PONG", or 0
  int64_t nextProbeNs = 0;
  int64_t nextCommandNs = 0;
};

// A time-left report as player 0 got it.
struct time_report {
  int64_t arrivalNs;
  int gametime;
  int timestep;
};

struct stage_log {
  std::vector<int64_t> probeNs;   // players' PING -> PONG
  int probesLost = 0;
  std::vector<int64_t> chatSentNs;  // by sequence number
  std::vector<int64_t> chatNs;      // player 0's line seen by player 1
  std::vector<time_report> times;
  int aloneMessages = 0;  // "YOUAREALONE" to anyone: a player was dropped
  int quitMessages = 0;   // "CHAT Quit: " to anyone: a follower was dropped
};

struct seats {
  seat s[kSeats];  // players 0 and 1, then followers 0..9
  int serverPort = 0;
  bool measuring = false;
  stage_log log;
  int64_t nextChatNs = 0;
  unsigned random = 12345;
};

bool OpenSeats(seats* t, int serverPort);
void CloseSeats(seats* t);

// Serves the sockets for `ms`; returns early once `until` (when given) has
// been accepted or refused.
void Pump(seats* t, int ms, const seat* until = nullptr);

// Connects, in slot order, every seat that has had no "PING" since `sinceNs`
// (players with "CONNECT", then followers with "FOLLOW"); the number of seats
// taken afterwards.
int SeatMissing(seats* t, int64_t sinceNs);

// Seats that had a "PING" since `sinceNs`.
int CountSeated(const seats* t, int64_t sinceNs);

// Clears the log and lets the players act (or stops them).
void BeginStage(seats* t);
void EndStage(seats* t);

}  // namespace bench
