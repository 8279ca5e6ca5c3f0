#include "pace.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "udpsocket.h"

namespace bench {

namespace {

const int kBufferBytes = 1 << 23;
const int kBatch = 64;
const char kJunk[] = "JUNK 0123456789abcdef";
const char kPing[] = "PING";
const int64_t kStragglerNs = 1000000000LL;

// `count` copies of the same datagram, in batches of sendmmsg; the number the
// kernel accepted.
int SendCopies(const udpsocket& u, int port, const char* bytes, size_t length, int count) {
  sockaddr_in address = Loopback(port);
  iovec piece;
  piece.iov_base = const_cast<char*>(bytes);
  piece.iov_len = length;
  mmsghdr messages[kBatch];
  memset(messages, 0, sizeof messages);
  for (mmsghdr& m : messages) {
    m.msg_hdr.msg_name = &address;
    m.msg_hdr.msg_namelen = sizeof address;
    m.msg_hdr.msg_iov = &piece;
    m.msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < count) {
    int batch = count - sent < kBatch ? count - sent : kBatch;
    int done = sendmmsg(u.Fd(), messages, static_cast<unsigned>(batch), 0);
    if (done <= 0) break;
    sent += done;
  }
  return sent;
}

// Sends `total` copies of `bytes` paced over `seconds` (all at once in
// batches when `rate` is 0); the send moment of each batch goes to `sentAt`
// when given. Stops early at `stop`, at a Ctrl-C, or one second past the
// planned end when the sender cannot keep up.
long long Paced(const udpsocket& u, int port, const char* bytes, size_t length, long long rate,
                double seconds, std::vector<int64_t>* sentAt, const std::atomic<bool>* stop) {
  const int64_t start = NowNs();
  const int64_t planned = static_cast<int64_t>(seconds * 1e9);
  const long long total = rate > 0 ? static_cast<long long>(static_cast<double>(rate) * seconds) : -1;
  long long sent = 0;
  for (;;) {
    if (Interrupted() || (stop != nullptr && stop->load())) break;
    int64_t now = NowNs();
    if (now - start > planned + (total < 0 ? 0 : 1000000000LL)) break;
    if (total >= 0 && sent >= total) break;
    long long due = total < 0 ? sent + kBatch : std::min(total, (now - start) * rate / 1000000000LL + 1);
    if (due <= sent) {
      SleepNs(start + sent * 1000000000LL / rate - now);
      continue;
    }
    int batch = static_cast<int>(std::min<long long>(due - sent, kBatch));
    int done = SendCopies(u, port, bytes, length, batch);
    if (done <= 0) {
      SleepNs(100000);
      continue;
    }
    if (sentAt != nullptr) sentAt->insert(sentAt->end(), static_cast<size_t>(done), now);
    sent += done;
  }
  return sent;
}

// Arrival moments of every datagram on `u` until `done` is set and either
// `expected` have come or the straggler time has passed.
void Collect(const udpsocket& u, const std::atomic<bool>* done, const std::atomic<long long>* expected,
             std::vector<int64_t>* arrivals) {
  mmsghdr messages[kBatch];
  iovec pieces[kBatch];
  char buffers[kBatch][64];
  memset(messages, 0, sizeof messages);
  for (int i = 0; i < kBatch; ++i) {
    pieces[i].iov_base = buffers[i];
    pieces[i].iov_len = sizeof buffers[i];
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int64_t doneAt = 0;
  for (;;) {
    if (done->load()) {
      if (doneAt == 0) doneAt = NowNs();
      if (static_cast<long long>(arrivals->size()) >= expected->load()) break;
      if (NowNs() - doneAt > kStragglerNs || Interrupted()) break;
    }
    pollfd waiting = {u.Fd(), POLLIN, 0};
    if (poll(&waiting, 1, 20) != 1) continue;
    int count = recvmmsg(u.Fd(), messages, kBatch, MSG_DONTWAIT, nullptr);
    int64_t now = NowNs();
    if (count > 0) arrivals->insert(arrivals->end(), static_cast<size_t>(count), now);
  }
}

}  // namespace

probe_series ProbeOneByOne(int port, int count, int spacingMs) {
  probe_series result;
  udpsocket u;
  if (!u.Open(kBufferBytes)) return result;
  char buffer[256];
  int64_t next = NowNs();
  for (int i = 0; i < count && !Interrupted(); ++i) {
    SleepNs(next - NowNs());
    next += static_cast<int64_t>(spacingMs) * 1000000LL;
    while (u.Receive(buffer, sizeof buffer, 0) >= 0) {
    }  // a late answer to an earlier probe must not be taken for this one
    int64_t sentAt = NowNs();
    u.Send(port, kPing);
    if (u.Receive(buffer, sizeof buffer, 1000) >= 0)
      result.rttNs.push_back(NowNs() - sentAt);
    else
      ++result.lost;
  }
  u.Close();
  return result;
}

rate_step OfferPings(int port, long long rate, double seconds) {
  rate_step step;
  step.rate = rate;
  udpsocket u;
  if (!u.Open(kBufferBytes)) return step;
  std::vector<int64_t> sentAt, arrivals;
  size_t planned = static_cast<size_t>(static_cast<double>(rate) * seconds) + kBatch;
  sentAt.reserve(planned);
  arrivals.reserve(planned);
  std::atomic<bool> done{false};
  std::atomic<long long> expected{0};
  std::thread collector(Collect, std::cref(u), &done, &expected, &arrivals);
  int64_t start = NowNs();
  step.sent = Paced(u, port, kPing, sizeof kPing, rate, seconds, &sentAt, nullptr);
  double elapsed = static_cast<double>(NowNs() - start) / 1e9;
  expected = step.sent;
  done = true;
  collector.join();
  u.Close();
  step.offered = elapsed > 0 ? static_cast<double>(step.sent) / elapsed : 0;
  step.answered = static_cast<long long>(std::min(arrivals.size(), sentAt.size()));
  std::vector<int64_t> latencies(static_cast<size_t>(step.answered));
  for (size_t i = 0; i < latencies.size(); ++i) latencies[i] = arrivals[i] - sentAt[i];
  step.latency = Summarize(&latencies);
  step.lostPercent = step.sent > 0 ? 100.0 * static_cast<double>(step.sent - step.answered) /
                                         static_cast<double>(step.sent)
                                   : 100.0;
  bool fullRate = step.offered >= 0.95 * static_cast<double>(rate);
  step.pass = fullRate && step.latency.n > 0 && step.latency.p50 < 20.0 && step.lostPercent < 1.0;
  return step;
}

capacity SearchCapacity(int port, long long start, long long ceiling, double stepSeconds) {
  capacity c;
  long long failed = 0;
  // A failed step is tried once more: the machine is shared, and one stall of
  // a few tens of milliseconds overflows a default receive queue at these
  // rates. The echo and the server get the same second chance.
  auto tryRate = [&](long long rate) {
    for (int attempt = 0; attempt < 2 && !Interrupted(); ++attempt) {
      if (!AnswersWithin(port, 20000)) return false;
      c.steps.push_back(OfferPings(port, rate, stepSeconds));
      if (c.steps.back().pass) {
        c.best = std::max(c.best, rate);
        return true;
      }
    }
    return false;
  };
  long long rate = start;
  for (; rate <= ceiling && !Interrupted(); rate *= 2) {
    if (!tryRate(rate)) {
      failed = rate;
      break;
    }
  }
  if (failed == 0 && c.best < ceiling && !Interrupted()) {
    if (!tryRate(ceiling)) failed = ceiling;
  }
  for (int i = 0; i < 3 && failed > 0 && !Interrupted(); ++i) {
    long long middle = (c.best + failed) / 2;
    if (middle <= c.best) break;
    if (!tryRate(middle)) failed = middle;
  }
  AnswersWithin(port, 20000);
  return c;
}

double MaxOffer(double seconds) {
  udpsocket sink, source;
  if (!sink.Open(1 << 16) || !source.Open(kBufferBytes)) {
    sink.Close();
    source.Close();
    return 0;
  }
  int64_t start = NowNs();
  long long sent = Paced(source, sink.Port(), kJunk, sizeof kJunk, 0, seconds, nullptr, nullptr);
  double elapsed = static_cast<double>(NowNs() - start) / 1e9;
  sink.Close();
  source.Close();
  return elapsed > 0 ? static_cast<double>(sent) / elapsed : 0;
}

bool AnswersWithin(int port, int limitMs) {
  udpsocket u;
  if (!u.Open(1 << 16)) return false;
  char buffer[64];
  int64_t start = NowNs();
  bool answered = false;
  while (!answered && !Interrupted() && NowNs() - start < static_cast<int64_t>(limitMs) * 1000000LL) {
    u.Send(port, kPing);
    answered = u.Receive(buffer, sizeof buffer, 200) >= 0;
  }
  return answered;
}

void StartFlood(flood* f, int port, long long rate) {
  f->stop = false;
  f->sent = 0;
  f->startNs = NowNs();
  f->worker = std::thread([f, port, rate] {
    udpsocket u;
    if (!u.Open(kBufferBytes)) return;
    // Bounded: an hour at most, though StopFlood ends it long before.
    f->sent = Paced(u, port, kJunk, sizeof kJunk, rate, 3600.0, nullptr, &f->stop);
    u.Close();
  });
}

void StopFlood(flood* f) {
  f->stop = true;
  if (f->worker.joinable()) f->worker.join();
  f->stopNs = NowNs();
}

}  // namespace bench
