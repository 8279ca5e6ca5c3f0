// One input of the datagram harnesses (protocol_fuzz.cpp and game_fuzz.cpp):
// a fresh server with two players and two followers seated is fed a sequence
// of datagrams from four senders (both players, the first follower and a
// stranger), interleaved with frames and ping cycles. After every step the
// game state must stay within its invariants, and so must every datagram the
// server sent (datagram_checks.h): the sends are kept in memory by the send
// capture, which lets an input run thousands of frames cheaply.
//
// Input: byte 0 picks a settings preset; then operations, each one byte:
//   op % 8 in 0..3   datagram from sender op % 4: next byte n, then n bytes
//                    (n == 255: next two bytes are the length, up to 65535)
//   op % 8 == 4      the next byte is a row of the server's keyword table;
//                    sent from sender op / 8 % 4 followed by the bytes up to
//                    the next zero (a short command)
//   op % 8 == 5      the next byte: that many 10 ms frames fall due and run
//   op % 8 == 6      the next byte: time moves by 20 * that ms, then a ping cycle
//   op % 8 == 7      every seated client answers the last ping ("PONG n")
// Both harnesses read the same inputs, so that they share their seeds.
#pragma once

#include <SDL.h>

#include <cstddef>

namespace session {

// What one input may spend on simulating the game.
struct frame_budget {
  int perOperation;  // frames one operation may run
  int perInput;      // frames the whole input may run
  // Whether time that passes outside the frame operations (a ping cycle's
  // wait) runs the frames that fall due meanwhile, as the server's loop does.
  // Without, those frames are skipped and the game waits: the clock then
  // still reaches the time-outs while the frames stay within the budget.
  bool catchUp;
};

// As the server's loop: every frame that falls due runs.
const frame_budget kWholeGame = {1 << 30, 1 << 30, true};

// Once per process, before the first input: libraries and settings presets.
void Prepare();

// One input, from the server's birth to its end.
void Run(const Uint8* data, size_t size, const frame_budget& budget);

}  // namespace session
