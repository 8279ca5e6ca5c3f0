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
  void pinged();
  Uint32 lastping() const { return lping; }

 private:
  Uint32 lping;
  char nick[kNickLength + 1];
};
