// The server under test with both players ("alice", "bob") and one follower
// ("fred") seated, and the piece helpers the tests of commands, frames and
// full rows share.
#pragma once

#include <string>

#include "serverfixture.h"

// No ping and no clock report get in the way of what a test watches.
const char kQuietSettings[] = "gametime=5\npingtimerate=1000000\ntimeupdaterate=1000000\n";

class seatedgame : public serverfixture {
 protected:
  udpclient clients[2];
  udpclient watcher;

  void StartSeated(const std::string& configText) {
    StartServer(configText);
    SeatEveryone(clients, watcher);
  }

  // The row where player p holds its pieces.
  static int LaunchRow(int p) { return 24 * (1 - p); }

  // Empties every entry of player p's pieces and holds nothing.
  void ClearPieces(int p) {
    for (int j = 0; j < kPieces; ++j) s->players[p].DropPiece(j);
    s->players[p].controlling = -1;
  }

  // A shot piece that steps every `speed` frames, the first step in the next frame.
  tetrablock* Shot(int p, int entry, int type, int x, int y, int angle, int speed = 1) {
    tetrablock* piece = Put(p, entry, type, x, y, angle);
    piece->SetSpeed(speed, 2 * p - 1);
    piece->droptimer = 0;
    return piece;
  }
};
