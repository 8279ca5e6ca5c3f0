// The server's one reading of time: the millisecond tick counter of the timer
// library, with a seam that lets tests stop the clock and move it by hand.
#pragma once

#include <SDL.h>

namespace ticks {

// Milliseconds since the timer library started (or the frozen test time).
// Unsigned 32 bits: wraps after about 49.7 days, so moments are compared by
// their difference, through the helpers below and nowhere else.
Uint32 Now();

// Moments. Their signed difference orders two moments less than about 24.8
// days apart, on either side of the wrap; every deadline of the server lies
// closer than that.

// Moment `at` has come: now is at or after it.
inline bool IsDue(Uint32 now, Uint32 at) { return static_cast<Sint32>(now - at) >= 0; }
// Milliseconds from now until `at`; 0 once it is due.
inline Uint32 Until(Uint32 now, Uint32 at) {
  Sint32 left = static_cast<Sint32>(at - now);
  return left > 0 ? static_cast<Uint32>(left) : 0;
}
// Moment `a` comes before moment `b`.
inline bool Earlier(Uint32 a, Uint32 b) { return static_cast<Sint32>(a - b) < 0; }

// Time spans. The unsigned difference measures any span under about 49.7
// days, also one that began long ago (a deadline may be behind by more than
// the 24.8 days that IsDue orders).

// Milliseconds that have passed from `then` until now.
inline Uint32 Since(Uint32 now, Uint32 then) { return now - then; }

// Tests only: stop the clock at `at`; Now() then returns it until moved.
void Freeze(Uint32 at);
// Tests only: move the frozen clock forward (wrapping like the real counter).
void Advance(Uint32 ms);
// Tests only: back to the real counter.
void Thaw();

}  // namespace ticks
