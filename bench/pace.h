// Offered load: single probes, paced streams of "PING" with their answers
// timed, the generator's own ceiling, and a junk flood on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "stats.h"

namespace bench {

// One "PING" at a time, `count` of them `spacingMs` apart; round trips in ns.
struct probe_series {
  std::vector<int64_t> rttNs;
  int lost = 0;
};
probe_series ProbeOneByOne(int port, int count, int spacingMs);

// "PING" at `rate` per second for `seconds` from one fresh socket; the
// answers are matched to the requests in order (the target answers in order
// on one thread, and a step that loses more than 1 % fails anyway).
struct rate_step {
  long long rate = 0;        // asked for
  double offered = 0;        // datagrams/s actually sent
  long long sent = 0;
  long long answered = 0;
  summary latency;
  double lostPercent = 0;
  bool pass = false;         // p50 < 20 ms and < 1 % lost, at the rate asked for
};
rate_step OfferPings(int port, long long rate, double seconds);

// The highest rate at which `OfferPings` passes (at the first or second try),
// searched by doubling from `start` up to `ceiling` and then halving the gap
// three times.
struct capacity {
  long long best = 0;
  std::vector<rate_step> steps;
};
capacity SearchCapacity(int port, long long start, long long ceiling, double stepSeconds);

// Datagrams per second one thread of the generator can put on the loopback
// (sendmmsg batches to a socket nobody reads).
double MaxOffer(double seconds);

// Waits until `port` answers a "PING" with anything (its queue has drained;
// the echo sends the PING back); false after `limitMs`.
bool AnswersWithin(int port, int limitMs);

// Junk datagrams (no keyword of the protocol) from one stranger, paced at
// `rate` per second, or as fast as possible when `rate` is 0.
struct flood {
  std::thread worker;
  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  int64_t startNs = 0;
  int64_t stopNs = 0;
};
void StartFlood(flood* f, int port, long long rate);
void StopFlood(flood* f);

}  // namespace bench
