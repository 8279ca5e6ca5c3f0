// The invariants of the datagram harnesses: the game state after every step,
// and every datagram the server sends, as it is sent. Built without the
// fuzzer's coverage instrumentation: the checks are not what is searched,
// and their branches would only count as coverage of their own.
#pragma once

#include "server.h"

namespace checks {

// From now on every send (through the send capture) is checked against `s`;
// null stops checking, and a send then counts as a finding.
void Watch(const server* s);

// After every step of an input: the state invariants, and every follower has
// received what player 0 was sent during the step.
void AfterStep(const server& s);

}  // namespace checks
