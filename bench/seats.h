// Two players and up to ten followers of one match, all served from the
// calling thread: every "PING n" is answered at once, and while a stage is
// measured the players move, probe the server with "PING" and, as their
// style says, shoot, chat and ask for a new game when one is decided. Several
// matches can be served together by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "udpsocket.h"

namespace bench {

const int kPlayers = 2;
const int kFollowers = 10;
const int kSeats = kPlayers + kFollowers;

struct seat {
  udpsocket sock;
  char nick[24] = {0};
  bool player = false;
  bool accepted = false;
  bool denied = false;
  std::string refusal;
  int64_t lastPingNs = 0;     // last "PING n" from the server
  int64_t probeSentNs = 0;    // an own "PING" awaiting its "PONG", or 0
  int64_t nextProbeNs = 0;
  int64_t nextCommandNs = 0;
  int64_t nextShotNs = 0;
};

// How the players of a match act while a stage is measured.
struct play_style {
  int64_t commandEveryNs = 250000000LL;  // a move per player
  int64_t shotEveryNs = 0;               // a "SHOOT" per player; 0: never
  bool chat = true;                      // player 0 chats 5/s
  bool againWhenDecided = false;         // "NEWGAME" after "YOUWON"/"YOULOST"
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
  int gamesDecided = 0;   // "YOUWON" or "YOULOST" to player 0
  int gamesBegun = 0;     // "NEWGAME" to player 0: the server began a game
};

struct seats {
  seat s[kSeats];  // players 0 and 1, then followers 0..9
  int used = kSeats;  // the first `used` of them take part
  play_style style;
  int serverPort = 0;
  bool measuring = false;
  stage_log log;
  int64_t nextChatNs = 0;
  unsigned random = 12345;
};

// Sockets for two players and `followers` followers (at most kFollowers).
bool OpenSeats(seats* t, int serverPort, int followers = kFollowers);
void CloseSeats(seats* t);

// Serves the sockets for `ms`; returns early once `until` (when given) has
// been accepted or refused.
void Pump(seats* t, int ms, const seat* until = nullptr);

// The same for `count` matches at once.
void PumpAll(seats* const* all, int count, int ms, const seat* until = nullptr);

// Connects, in slot order, every seat that has had no "PING" since `sinceNs`
// (players with "CONNECT", then followers with "FOLLOW"), then serves the
// sockets for `settleMs`; the number of seats taken afterwards.
int SeatMissing(seats* t, int64_t sinceNs, int settleMs = 300);

// Seats that had a "PING" since `sinceNs`.
int CountSeated(const seats* t, int64_t sinceNs);

// Clears the log and lets the players act (or stops them); their first
// actions come `offsetNs` later than they would, so that matches begun
// together do not act in step.
void BeginStage(seats* t, int64_t offsetNs = 0);
void EndStage(seats* t);

}  // namespace bench
