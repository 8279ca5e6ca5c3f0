/*
 * Runs many small UDP servers on one thread, from staggered start-up to shutdown. Start sizes the
 * server table and launches Serve, whose loop opens sockets at the set rate, changes player
 * counts, repeats announcements and answers pings as epoll reports them. StopSome and Running are
 * called from another thread and share the table with that loop under one mutex, while the
 * counters are atomics read without it. Stop joins the thread before it closes what is left.
 */
#include "meta_fakes.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clock.h"

namespace bench {

namespace {

const int64_t kSecondNs = 1000000000LL;
// A real server announces at start-up, on every player change, and then
// first ten minutes after its start and every minute after that.
const int64_t kFirstPeriodicNs = 600 * kSecondNs;
const int64_t kPeriodNs = 60 * kSecondNs;

in_addr_t FakeHost(int index, int perAddress) {
  // 127.0.0.2, 127.0.0.3, ...; 127.0.1.x after 127.0.0.255, and so on.
  uint32_t n = 2u + static_cast<uint32_t>(index / perAddress);
  // With 250 per address, index 1000 gives n = 2 + 4 = 6, so 127.0.0.6.
  return htonl((127u << 24) | (n & 0xFFFFFFu));
}

}  // namespace

fake_fleet::~fake_fleet() { Stop(); }

bool fake_fleet::Start(const fake_fleet_settings& settings) {
  settings_ = settings;
  servers_.assign(static_cast<size_t>(settings.count), fake_server{});
  epoll_ = epoll_create1(0);
  if (epoll_ < 0) return false;
  quit_ = false;
  thread_ = std::thread(&fake_fleet::Serve, this);
  return true;
}

void fake_fleet::Stop() {
  quit_ = true;
  // The join comes first because Serve uses these sockets and the epoll descriptor until it
  // returns. Descriptors are set to -1 afterwards, so the destructor can call Stop again after an
  // explicit one.
  if (thread_.joinable()) thread_.join();
  for (fake_server& s : servers_)
    if (s.fd >= 0) {
      close(s.fd);
      s.fd = -1;
    }
  if (epoll_ >= 0) close(epoll_);
  epoll_ = -1;
}

bool fake_fleet::StartOne(int index) {
  fake_server& s = servers_[static_cast<size_t>(index)];
  s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = FakeHost(index, settings_.perAddress);
  at.sin_port = 0;
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    perror("fake server bind");
    close(s.fd);
    s.fd = -1;
    return false;
  }
  socklen_t length = sizeof at;
  // Port 0 let the kernel choose, so the real port has to be read back for StopSome and Running to
  // report.
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&at), &length);
  s.host = at.sin_addr.s_addr;
  s.port = ntohs(at.sin_port);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u32 = static_cast<uint32_t>(index);
  epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &e);
  s.startedNs = NowNs();
  Announce(&s, s.startedNs);
  return true;
}

void fake_fleet::Announce(fake_server* s, int64_t now) {
  char text[128];
  // The byte 1 goes in through %c because a hex escape written right before "1.3.2" would swallow
  // its first digit.
  int length = snprintf(text, sizeof text, "LISTME 1 0 5 %d 1 %c1.3.2%cBenchmark server %d%c", s->players, 1, 1,
                        static_cast<int>(s - servers_.data()), 1);
  sockaddr_in meta{};
  meta.sin_family = AF_INET;
  meta.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  meta.sin_port = htons(static_cast<uint16_t>(settings_.metaPort));
  // The text and its zero byte.
  sendto(s->fd, text, static_cast<size_t>(length) + 1, 0, reinterpret_cast<sockaddr*>(&meta), sizeof meta);
  s->lastAnnounceNs = now;
  ++announcements_;
}

void fake_fleet::AnnounceWhenDue(int64_t now) {
  for (fake_server& s : servers_) {
    if (s.fd < 0 || s.stopped) continue;
    int64_t age = now - s.startedNs;
    // Any announcement restarts the minute: a player change at 590 s moves the first periodic one
    // from 600 s to 650 s.
    if (age >= kFirstPeriodicNs && now - s.lastAnnounceNs >= kPeriodNs) Announce(&s, now);
  }
}

void fake_fleet::ChangePlayers(int64_t now) {
  if (settings_.playerChangesPerSecond <= 0 || now < nextPlayerChangeNs_) return;
  nextPlayerChangeNs_ = now + kSecondNs / settings_.playerChangesPerSecond;
  int running = started_.load();
  if (running == 0) return;
  random_ = random_ * 1103515245u + 12345u;
  // The low bits of this generator repeat quickly, hence the shift. The modulus keeps the pick
  // among servers already started.
  fake_server& s = servers_[(random_ >> 8) % static_cast<unsigned>(running)];
  if (s.fd < 0 || s.stopped) return;
  s.players = (s.players + 1) % 3;
  Announce(&s, now);
}

void fake_fleet::AnswerPings(fake_server* s) {
  char buffer[512];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(s->fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // The socket is non-blocking, so a negative result normally means that the queue is drained.
    if (n < 0) return;
    buffer[n] = '\0';
    if (strncmp(buffer, "PING", 4) != 0) continue;
    static const char kPong[] = "PONG";
    sendto(s->fd, kPong, sizeof kPong, 0, reinterpret_cast<sockaddr*>(&from), length);
    ++pings_;
  }
}

void fake_fleet::Serve() {
  const int64_t startGapNs = kSecondNs / (settings_.startsPerSecond > 0 ? settings_.startsPerSecond : 100);
  int64_t nextStart = NowNs();
  int64_t nextScan = nextStart;
  epoll_event events[256];
  while (!quit_ && !Interrupted()) {
    int64_t now = NowNs();
    {
      std::lock_guard<std::mutex> hold(lock_);
      while (started_.load() < settings_.count && now >= nextStart) {
        if (!StartOne(started_.load())) {
          quit_ = true;
          break;
        }
        ++started_;
        // Advancing from the planned time, not from now, keeps the average rate: at 100 a second,
        // a 30 ms stall is made up by several starts in one pass.
        nextStart += startGapNs;
      }
      ChangePlayers(now);
      if (now >= nextScan) {
        AnnounceWhenDue(now);
        nextScan = now + kSecondNs / 10;
      }
    }
    // Waits without the lock so that StopSome and Running can get in; the 5 ms limit keeps starts
    // on schedule when no ping arrives.
    int n = epoll_wait(epoll_, events, 256, 5);
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < n; ++i) {
      fake_server& s = servers_[events[i].data.u32];
      // StopSome may have closed this socket between the wait and the lock.
      if (s.fd >= 0 && !s.stopped) AnswerPings(&s);
    }
  }
}

std::vector<std::pair<in_addr_t, int>> fake_fleet::StopSome(int every) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::pair<in_addr_t, int>> gone;
  // Steps over table slots, so 10 takes slots 0, 10, 20 and so on, and a repeated call finds them
  // already stopped. `every` must be above zero or the loop would not advance.
  for (size_t i = 0; i < servers_.size(); i += static_cast<size_t>(every)) {
    fake_server& s = servers_[i];
    if (s.fd < 0 || s.stopped) continue;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
    close(s.fd);
    s.fd = -1;
    s.stopped = true;
    gone.emplace_back(s.host, s.port);
  }
  return gone;
}

std::vector<std::pair<in_addr_t, int>> fake_fleet::Running() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::pair<in_addr_t, int>> up;
  for (const fake_server& s : servers_)
    if (s.fd >= 0 && !s.stopped) up.emplace_back(s.host, s.port);
  return up;
}

}  // namespace bench
