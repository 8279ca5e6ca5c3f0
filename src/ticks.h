// The server's one reading of time: the millisecond tick counter of the timer
// library, with a seam that lets tests stop the clock and move it by hand.
#pragma once

#include <SDL.h>

namespace ticks {

// Milliseconds since the timer library started (or the frozen test time).
// Unsigned 32 bits: wraps after about 49.7 days, so compare by difference.
Uint32 Now();

// Tests only: stop the clock at `at`; Now() then returns it until moved.
void Freeze(Uint32 at);
// Tests only: move the frozen clock forward (wrapping like the real counter).
void Advance(Uint32 ms);
// Tests only: back to the real counter.
void Thaw();

}  // namespace ticks
