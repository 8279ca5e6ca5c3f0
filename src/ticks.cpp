/*
 * Switches Now() between the real counter and a held value that Advance moves by hand.
 */
#include "ticks.h"

namespace {
bool frozen = false;
Uint32 frozenAt = 0;
}  // namespace

namespace ticks {

Uint32 Now() { return frozen ? frozenAt : SDL_GetTicks(); }

void Freeze(Uint32 at) {
  frozen = true;
  frozenAt = at;
}

void Advance(Uint32 ms) { frozenAt += ms; }

void Thaw() { frozen = false; }

}  // namespace ticks
