// The game harness: the same inputs as the protocol harness, but every frame
// that falls due runs, as in the server's loop, so that an input plays long
// games: pieces shot and settling, full rows, lightning, the clock running
// out and wins. Inputs: datagram_session.h.
#include "datagram_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session::Prepare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const Uint8* data, size_t size) {
  session::Run(data, size, session::kWholeGame);
  return 0;
}
