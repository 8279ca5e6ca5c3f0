// Game servers with players on them, for the history benchmark: real
// `tessarind`s on free loopback ports that announce themselves to a
// metaserver, each with two `tessarin-bot`s that rematch, or a bot and a
// player that never moves (tests/meta/idle_player.py: it loses in seconds and
// asks for the next game at once), so that games end and start all along.
#pragma once

#include <string>
#include <vector>

#include "children.h"

namespace bench {

struct played_programs {
  std::string server, bot;  // absolute paths
  std::string idlePlayer;   // idle_player.py; empty: no such seats
};

// One server and who plays on it. `levels[1]` 0: the idle player in that seat.
struct played_server {
  int port = 0;
  int levels[2] = {5, 5};
  std::string description;
  child server;
  std::vector<child> players;
};

// Starts the server (gametime=1, followers=1, contactmetaserver=1) announcing
// to 127.0.0.1:`metaPort`, then its players; false when a program did not start.
bool StartPlayedServer(const played_programs& programs, int metaPort, int index, played_server* s);
// The players first, then the server; its folder removed.
void StopPlayedServer(played_server* s);

}  // namespace bench
