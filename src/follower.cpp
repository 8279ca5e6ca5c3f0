/*
 * Starts a spectator slot free and nameless; pinged restarts its measure of silence.
 */
#include "follower.h"

#include <cstring>

#include "ticks.h"

follower::follower() : free(true), lping(0) {
  memset(&address, 0, sizeof address);
  nick[0] = '\0';
}

bool follower::SetNick(const char* text) { return StoreNick(nick, text); }

void follower::pinged() { lping = ticks::Now(); }
