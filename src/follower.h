// One of the ten spectator slots.
#pragma once

#include <SDL_net.h>

#include "splayer.h"

class follower {
 public:
  IPaddress address;
  bool free;

  follower();

  bool SetNick(const char* nick);
  const char* GetNick() const { return nick; }
  // The client's last sign of life (acceptance or a "PONG"), a reading of the
  // tick counter in ms; the ping cycle frees the slot when it is too old.
  void pinged();
  Uint32 lastping() const { return lping; }

 private:
  Uint32 lping;
  char nick[kNickLength + 1];
};
