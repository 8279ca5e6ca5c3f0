// The reference: a thread of the generator that sends every datagram back to
// where it came from, one at a time, as a server that does nothing else
// would. Round trips and rates through it are the machine's loopback limit.
#pragma once

#include <atomic>
#include <thread>

#include "udpsocket.h"

namespace bench {

struct echo {
  udpsocket sock;
  std::thread worker;
  std::atomic<bool> stop{false};
};

bool StartEcho(echo* e);
void StopEcho(echo* e);

}  // namespace bench
