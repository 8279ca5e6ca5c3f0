/*
 * Plays many game servers at once from a single thread, so that tests can script their behaviour
 * and a benchmark can load a metaserver with a whole fleet. Servers are opened by the caller or,
 * at a set rate, by the thread itself, and share one epoll set whose events carry indexes into
 * servers_. Serve alternates between timed work (starts, announcements, player changes, follower
 * pings) and draining sockets, where Handle picks the answer. One mutex guards the server list and
 * is released only while waiting, so callers can change scripts or read records during a run. Stop
 * joins the thread before the destructor closes descriptors.
 */
#include "fakegameservers.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const int64_t kSecondNs = 1000000000LL;
// A real server announces at start-up, on every player change, and then
// first ten minutes after its start and every minute after that.
const int64_t kFirstPeriodicNs = 600 * kSecondNs;
const int64_t kPeriodNs = 60 * kSecondNs;
// What the metaserver sends to see that a server is up, with its zero byte.
const char kPing[] = "PING";
// Sent with sizeof, so the zero byte goes out too: five bytes in all.
const char kPong[] = "PONG";
// And what it sends to see that the server is really at its address: the
// answer carries the token back with the fields of the server's "LISTME".
const char kChallenge[] = "LISTCHALLENGE ";
const char kAnswer[] = "LISTRESPONSE ";
const char kListMe[] = "LISTME ";
const size_t kLongestToken = 64;
const char kFollow[] = "FOLLOW ";

// The length is checked first, so memcmp cannot read beyond a datagram shorter than the prefix.
// The prefix's own zero byte is not compared.
bool StartsWith(const char* bytes, size_t length, const char* prefix) {
  size_t n = strlen(prefix);
  return length >= n && memcmp(bytes, prefix, n) == 0;
}

// The token of a challenge, as a real server takes it: 1 to 64 lower-case
// hex digits up to the zero byte or a space; "" when there is no such token.
std::string ChallengeToken(const char* bytes, size_t length) {
  // The prefix is 14 characters, so for "LISTCHALLENGE ab12" and a zero byte, `at` is 14, `end`
  // stops at 18 and the token is "ab12".
  size_t at = strlen(kChallenge), end = at;
  while (end < length && bytes[end] != '\0' && bytes[end] != ' ') ++end;
  if (end == at || end - at > kLongestToken) return "";
  for (size_t i = at; i < end; ++i)
    if (!((bytes[i] >= '0' && bytes[i] <= '9') || (bytes[i] >= 'a' && bytes[i] <= 'f'))) return "";
  return std::string(bytes + at, end - at);
}

// Monotonic time keeps the intervals right when the wall clock is set. The values are only
// meaningful compared with one another.
int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

// The fleet's n-th host: 127.0.0.2, 127.0.0.3, ...; 127.0.1.x after
// 127.0.0.255, and so on.
in_addr_t FleetHost(int index, int perAddress) {
  uint32_t n = 2u + static_cast<uint32_t>(index / perAddress);
  return htonl((127u << 24) | (n & 0xFFFFFFu));
}

sockaddr_in LoopbackPort(int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return to;
}

}  // namespace

// The state a follower gets after its acceptance, in sending order. The board is 24 empty rows and
// 4 home rows of 14 cells, 392 digits in all.
std::vector<std::string> fakegameservers::DecidedGame() {
  // Settled cells in player 1's home rows, the bottom four: alice won.
  std::string board(static_cast<size_t>(24 * 14), '0');
  for (int row = 0; row < 4; ++row) board += "00000123456700";
  return {"YOUARETWO", "ENEMYNICK bob", "YOURNICK alice", "YOUCANSHOOT", "ENEMYCANSHOOT",
          "BLOCKMAP " + board, "TIMELEFT 0 1", "YOURSCORE 3", "ENEMYSCORE 1", "YOUWON"};
}

fakegameservers::fakegameservers() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

fakegameservers::~fakegameservers() {
  // The thread has to be gone before the sockets close, since it uses both them and servers_.
  Stop();
  for (server& s : servers_)
    if (s.fd >= 0) close(s.fd);
  if (epoll_ >= 0) close(epoll_);
}

int fakegameservers::Add(const char* host, bool answers) { return AddServer(host, answers, answers); }

int fakegameservers::AddOlder(const char* host) { return AddServer(host, true, false); }

int fakegameservers::AddServer(const char* host, bool answers, bool answersChallenges) {
  in_addr at{};
  if (inet_pton(AF_INET, host, &at) != 1) return -1;
  // Held across Open and the assignment below, so the thread cannot handle a challenge before the
  // flag has its final value.
  std::lock_guard<std::mutex> hold(lock_);
  int index = Open(at.s_addr, answers, true);
  if (index >= 0) servers_[static_cast<size_t>(index)].answersChallenges = answersChallenges;
  return index;
}

// Called with the lock held.
int fakegameservers::Open(in_addr_t host, bool answers, bool keepsRecords) {
  // Non-blocking is essential: ReceiveAll reads until recvfrom fails, and a blocking socket would
  // hang there with the lock held.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = host;
  socklen_t length = sizeof at;
  // The port is still zero here, so the system picks a free one; getsockname then writes it back
  // into `at`.
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    perror("fake game server bind");
    close(fd);
    return -1;
  }
  int index = static_cast<int>(servers_.size());
  epoll_event e{};
  e.events = EPOLLIN;
  // An index rather than a pointer, because servers_ may move its elements when it grows. Entries
  // must therefore keep their positions for good.
  e.data.u32 = static_cast<uint32_t>(index);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
    close(fd);
    return -1;
  }
  server s;
  s.index = static_cast<size_t>(index);
  s.fd = fd;
  // The host stays in network byte order while the port is converted to host order.
  s.at = {at.sin_addr.s_addr, ntohs(at.sin_port)};
  s.answers = answers;
  s.keepsRecords = keepsRecords;
  servers_.push_back(std::move(s));
  return index;
}

bool fakegameservers::Start() {
  // A thread that ended by itself is still joinable, so a new start is refused until Stop has
  // joined it.
  if (epoll_ < 0 || thread_.joinable()) return false;
  quit_ = false;
  thread_ = std::thread(&fakegameservers::Serve, this);
  return true;
}

bool fakegameservers::Start(const fleet& settings) {
  if (epoll_ < 0 || thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fleet_ = settings;
    // Fleet servers are addressed as one unbroken run from here, so no other server may be added
    // while the fleet is still coming up.
    fleetFirst_ = servers_.size();
    nextStartNs_ = nextScanNs_ = MonotonicNs();
  }
  return Start();
}

void fakegameservers::Stop() {
  // Serve checks the flag once per pass and waits at most 5 ms at a time, so the join is short.
  // Calling this twice does no harm, but the caller must not hold the lock, which the thread needs
  // to finish its pass.
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

int fakegameservers::Port(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return servers_.at(static_cast<size_t>(index)).at.second;
}

bool fakegameservers::SendFrom(const server& s, const sockaddr_in& to, const char* bytes, size_t length) {
  if (s.fd < 0) return false;
  return sendto(s.fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(length);
}

bool fakegameservers::Announce(int index, int metaPort, const std::string& datagram) {
  std::lock_guard<std::mutex> hold(lock_);
  server& s = servers_.at(static_cast<size_t>(index));
  // Remembers what was announced, up to the first zero byte, because AnswerChallenge has to repeat
  // it. Send transmits the same bytes without updating these fields.
  if (StartsWith(datagram.data(), datagram.size(), kListMe)) {
    size_t at = strlen(kListMe);
    s.fields = datagram.substr(at, strnlen(datagram.data() + at, datagram.size() - at));
  }
  return SendFrom(s, LoopbackPort(metaPort), datagram.data(), datagram.size());
}

bool fakegameservers::Send(int index, int metaPort, const std::string& datagram) {
  std::lock_guard<std::mutex> hold(lock_);
  return SendFrom(servers_.at(static_cast<size_t>(index)), LoopbackPort(metaPort), datagram.data(), datagram.size());
}

void fakegameservers::Reply(int index, const std::string& text, const std::string& reply) {
  ReplyAll(index, text, std::vector<std::string>{reply});
}

void fakegameservers::ReplyAll(int index, const std::string& text, const std::vector<std::string>& replies) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replaces any earlier script for this text. The key must not include the zero byte, since
  // Handle cuts the datagram there before looking it up.
  servers_.at(static_cast<size_t>(index)).replies[text] = replies;
}

void fakegameservers::AnswerFollow(int index, follow_answer how) {
  std::lock_guard<std::mutex> hold(lock_);
  servers_.at(static_cast<size_t>(index)).follow = how;
}

void fakegameservers::Hush(int index, bool hushed) {
  std::lock_guard<std::mutex> hold(lock_);
  servers_.at(static_cast<size_t>(index)).hushed = hushed;
}

bool fakegameservers::SendToLastSender(int index, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  const server& s = servers_.at(static_cast<size_t>(index));
  // Pings and challenges do not count as a sender, so this fails until some other datagram has
  // been recorded.
  return s.heardFromSomeone && SendFrom(s, s.lastSender, text.c_str(), text.size() + 1);
}

int fakegameservers::PingsReceived(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Challenges are counted along with plain pings, whether or not they were answered.
  return servers_.at(static_cast<size_t>(index)).pings;
}

std::vector<int> fakegameservers::PingSources(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return servers_.at(static_cast<size_t>(index)).pingSources;
}

std::vector<int> fakegameservers::PlainPingSources(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return servers_.at(static_cast<size_t>(index)).plainPingSources;
}

std::vector<std::string> fakegameservers::Received(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return servers_.at(static_cast<size_t>(index)).received;
}

std::vector<fakegameservers::address> fakegameservers::StopSome(int every) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<address> gone;
  // Starts at index 0: with seven servers and `every` at 3, servers 0, 3 and 6 stop. `every` must
  // be at least 1 or the loop would not advance.
  for (size_t i = 0; i < servers_.size(); i += static_cast<size_t>(every)) {
    server& s = servers_[i];
    if (s.fd < 0) continue;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
    close(s.fd);
    // The entry stays with fd -1, which keeps the other indexes valid and tells the rest of the
    // code to skip it.
    s.fd = -1;
    gone.push_back(s.at);
  }
  return gone;
}

std::vector<fakegameservers::address> fakegameservers::Running() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<address> up;
  for (const server& s : servers_)
    if (s.fd >= 0) up.push_back(s.at);
  return up;
}

void fakegameservers::Serve() {
  epoll_event events[256];
  while (!quit_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      int64_t now = MonotonicNs();
      // A server of the fleet that cannot open its socket ends the run: the
      // caller sees that not all started.
      if (!BringUpDue(now)) break;
      ChangePlayers(now);
      PingFollowers(now);
      // Walking the whole fleet on every pass would be wasteful, so due announcements are looked
      // for about ten times a second.
      if (now >= nextScanNs_) {
        AnnounceWhenDue(now);
        nextScanNs_ = now + kSecondNs / 10;
      }
    }
    // Waits without the lock so that callers can get in. The 5 ms limit keeps timed work going
    // when no datagrams arrive; on an error n is -1 and the loop below does nothing.
    int n = epoll_wait(epoll_, events, 256, 5);
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < n; ++i) {
      server& s = servers_[events[i].data.u32];
      // StopSome may have closed this socket between the wait and taking the lock.
      if (s.fd >= 0) ReceiveAll(s);
    }
  }
}

// Called with the lock held.
bool fakegameservers::BringUpDue(int64_t now) {
  const int64_t gapNs = kSecondNs / (fleet_.startsPerSecond > 0 ? fleet_.startsPerSecond : 100);
  while (started_.load() < fleet_.count && now >= nextStartNs_) {
    int index = Open(FleetHost(started_.load(), fleet_.perAddress), true, false);
    if (index < 0) return false;
    servers_[static_cast<size_t>(index)].startedNs = now;
    AnnounceFleetServer(static_cast<size_t>(index), now);
    ++started_;
    // Advances from the planned time, not from now, so a late pass catches up: at 1000 starts a
    // second, a pass 5 ms late opens about five servers.
    nextStartNs_ += gapNs;
  }
  return true;
}

void fakegameservers::AnnounceFleetServer(size_t index, int64_t now) {
  server& s = servers_[index];
  char fields[96];
  // Byte 1 delimits the version and the name. Passing it through %c keeps it apart from the digit
  // that follows, which a hex escape in the literal would absorb.
  snprintf(fields, sizeof fields, "1 0 5 %d 1 %c1.3.2%cBenchmark server %d%c", s.players, 1, 1,
           static_cast<int>(index - fleetFirst_), 1);
  s.fields = fields;
  std::string text = kListMe + s.fields;
  // The text and its zero byte.
  SendFrom(s, LoopbackPort(fleet_.metaPort), text.c_str(), text.size() + 1);
  s.lastAnnounceNs = now;
  ++announcements_;
}

void fakegameservers::AnnounceWhenDue(int64_t now) {
  for (size_t i = fleetFirst_; i < fleetFirst_ + static_cast<size_t>(started_.load()); ++i) {
    const server& s = servers_[i];
    // Any announcement restarts the minute: after a player change at 590 s, the next periodic one
    // is due at 650 s, not 600 s.
    if (s.fd >= 0 && now - s.startedNs >= kFirstPeriodicNs && now - s.lastAnnounceNs >= kPeriodNs)
      AnnounceFleetServer(i, now);
  }
}

void fakegameservers::ChangePlayers(int64_t now) {
  if (fleet_.playerChangesPerSecond <= 0 || now < nextPlayerChangeNs_) return;
  // Counted from now, so missed changes are not made up, and one pass makes at most one change.
  nextPlayerChangeNs_ = now + kSecondNs / fleet_.playerChangesPerSecond;
  int running = started_.load();
  if (running == 0) return;
  random_ = random_ * 1103515245u + 12345u;
  // The low bits of such a generator repeat in short cycles, so eight are dropped before the
  // remainder is taken.
  size_t index = fleetFirst_ + (random_ >> 8) % static_cast<unsigned>(running);
  server& s = servers_[index];
  if (s.fd < 0) return;
  s.players = (s.players + 1) % 3;
  AnnounceFleetServer(index, now);
}

void fakegameservers::ReceiveAll(server& s) {
  // Larger than the biggest UDP payload, so no datagram is cut short.
  char buffer[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(s.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    Handle(s, buffer, static_cast<size_t>(n), from);
  }
}

void fakegameservers::Handle(server& s, const char* bytes, size_t length, const sockaddr_in& from) {
  // Only the exact five bytes count as a ping. "PING" without its zero byte, or with a number
  // after it, is treated as ordinary text below.
  bool ping = length == sizeof kPing && memcmp(bytes, kPing, sizeof kPing) == 0;
  bool challenge = StartsWith(bytes, length, kChallenge);
  if (ping || challenge) {
    ++s.pings;
    if (s.keepsRecords) s.pingSources.push_back(ntohs(from.sin_port));
    if (s.keepsRecords && ping) s.plainPingSources.push_back(ntohs(from.sin_port));
    if (ping && s.answers) {
      SendFrom(s, from, kPong, sizeof kPong);
      ++pongs_;
    }
    if (challenge && s.answersChallenges) AnswerChallenge(s, bytes, length, from);
    return;
  }
  // Fleet servers stop here, so a long benchmark does not pile up stored datagrams.
  if (!s.keepsRecords) return;
  s.received.emplace_back(bytes, length);
  s.heardFromSomeone = true;
  s.lastSender = from;
  // Comes after the recording, so a hushed server still shows what it received; pings and
  // challenges were already dealt with above.
  if (s.hushed) return;
  if (s.follow != follow_answer::scripted && StartsWith(bytes, length, kFollow)) return AnswerFollower(s, from);
  auto reply = s.replies.find(std::string(bytes, strnlen(bytes, length)));
  if (reply == s.replies.end()) return;
  for (const std::string& text : reply->second) SendFrom(s, from, text.c_str(), text.size() + 1);
}

// Called with the lock held.
void fakegameservers::AnswerFollower(server& s, const sockaddr_in& from) {
  if (s.follow == follow_answer::silent) return;
  std::vector<std::string> texts{"CONNECTIONACCEPTED"};
  if (s.follow == follow_answer::decided) {
    std::vector<std::string> state = DecidedGame();
    texts.insert(texts.end(), state.begin(), state.end());
  }
  for (const std::string& text : texts) SendFrom(s, from, text.c_str(), text.size() + 1);
  if (s.follow != follow_answer::decided) return;
  // A repeated FOLLOW replaces the follower and restarts its timer, but must not list the server
  // twice.
  if (!s.hasFollower) pingingFollowers_.push_back(s.index);
  s.hasFollower = true;
  s.follower = from;
  s.nextFollowerPingNs = MonotonicNs() + kFollowerPingMs * 1000000LL;
}

// Called with the lock held. A decided game sends its follower nothing but PINGs.
void fakegameservers::PingFollowers(int64_t now) {
  for (size_t index : pingingFollowers_) {
    server& s = servers_[index];
    // A hushed server keeps its follower, and its overdue ping goes out on the first pass after
    // the hush ends.
    if (s.fd < 0 || s.hushed || now < s.nextFollowerPingNs) continue;
    std::string ping = "PING " + std::to_string(++s.followerPings);
    SendFrom(s, s.follower, ping.c_str(), ping.size() + 1);
    s.nextFollowerPingNs = now + kFollowerPingMs * 1000000LL;
  }
}

void fakegameservers::AnswerChallenge(server& s, const char* bytes, size_t length, const sockaddr_in& from) {
  std::string token = ChallengeToken(bytes, length);
  if (token.empty() || s.fields.empty()) return;
  // With a 4-digit token and 30 bytes of fields the answer takes 13 + 4 + 1 + 30 + 1 = 49 bytes,
  // so the challenge needs padding after its token to reach that size.
  std::string answer = kAnswer + token + " " + s.fields;
  // Never more bytes out than came in: the answer and its zero byte must
  // fit in the challenge as it arrived.
  if (answer.size() + 1 > length) return;
  SendFrom(s, from, answer.c_str(), answer.size() + 1);
  ++pongs_;
}
