// The protocol harness: datagrams from players, followers and a stranger,
// with at most 20 frames per operation and 60 per input, so that the time goes
// to the keyword table, the handlers, admission, time-outs and every reply
// rather than to simulating the game (game_fuzz.cpp plays long games). Under
// the sanitizers a frame costs a few microseconds: with 200 frames an input
// this harness ran about 2,000 inputs a second, with 60 about 5,600. The clock
// still moves for pings and time-outs; the frames that fall due meanwhile are
// skipped, as if the game waited. Inputs: datagram_session.h; fuzz/run.sh
// keeps them to 512 bytes (the longest chat line fits).
#include "datagram_session.h"

namespace {
const session::frame_budget kProtocolBudget = {20, 60, false};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session::Prepare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const Uint8* data, size_t size) {
  session::Run(data, size, kProtocolBudget);
  return 0;
}
