// tessarin-listread: the list's answer time on a metaserver that is already
// running, for a driver that changes what the metaserver does around it
// (bench/computer_cpu.py: lone browser seats, then bots playing). The same
// readers as the metaserver benchmark (http_readers.h: 100 keep-alive
// connections, 100 requests a second in all) ask for /servers.json for the
// given seconds; one line of figures goes to standard output:
//
//   tessarin-listread PORT SECONDS
//   answers=1999 failed=0 late=0 bytes=4312 p50=0.210 p90=0.260 p99=0.330 max=1.020
//
// (times in milliseconds, from the send of a request to the last byte of its answer).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "clock.h"
#include "http_readers.h"
#include "stats.h"

namespace bench {
volatile sig_atomic_t gInterrupted = 0;  // the readers' loop stops on it (clock.h)
}  // namespace bench

namespace {

const int kReaders = 100;
const int kReadsPerSecond = 100;

}  // namespace

int main(int argc, char** argv) {
  int port = argc == 3 ? atoi(argv[1]) : 0;
  int seconds = argc == 3 ? atoi(argv[2]) : 0;
  if (port <= 0 || port > 65535 || seconds <= 0 || seconds > 3600) {
    fprintf(stderr, "usage: tessarin-listread PORT SECONDS\n");
    return 2;
  }
  bench::http_readers readers;
  if (!readers.Start(port, "/servers.json", kReaders, kReadsPerSecond)) {
    fprintf(stderr, "tessarin-listread: no connection to 127.0.0.1:%d\n", port);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  bench::reader_results results = readers.Stop();
  bench::summary s = bench::Summarize(&results.latenciesNs);
  printf("answers=%d failed=%lld late=%lld bytes=%lld p50=%.3f p90=%.3f p99=%.3f max=%.3f\n", s.n, results.failed,
         results.late, results.bodyBytes, s.p50, s.p90, s.p99, s.max);
  return results.failed == 0 && s.n > 0 ? 0 : 1;
}
