#include "reference_follower.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clock.h"

namespace bench {

namespace {

const int kAskEveryMs = 500;
// A follower's full refresh: 26 datagrams, 27 when the game has a winner.
const long long kRefreshLength = 26;

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

int64_t RealtimeNs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

reference_follower::~reference_follower() { Stop(); }

bool reference_follower::Start(int serverPort, const std::string& nick) {
  nick_ = nick;
  socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) return false;
  int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // Connected: only the server's datagrams arrive, and send() reaches it.
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(serverPort));
  if (connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return false;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  localPort_ = ntohs(local.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool reference_follower::WaitFollowing(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs && !Interrupted(); waited += 50) {
    if (following_) return true;
    SleepMs(50);
  }
  return following_;
}

followed_stream reference_follower::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_;
}

void reference_follower::Stop() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void reference_follower::Send(const std::string& text) {
  // The text and its zero byte, one datagram.
  if (send(socket_, text.c_str(), text.size() + 1, 0) < 0) {
    // Loopback: a full buffer or a server not up yet; the next round asks again.
  }
}

void reference_follower::Run() {
  int64_t askedAt = 0;
  char data[2048];
  char control[256];
  while (!quit_) {
    if (!following_ && NowNs() - askedAt >= kAskEveryMs * 1000000LL) {
      Send("FOLLOW " + nick_);
      askedAt = NowNs();
    }
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = recvmsg(socket_, &message, MSG_DONTWAIT);
    if (got <= 0) continue;  // a refused port before the server is up
    int64_t received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec at;
      memcpy(&at, CMSG_DATA(c), sizeof at);
      received = static_cast<int64_t>(at.tv_sec) * 1000000000LL + at.tv_nsec;
    }
    if (received == 0) received = RealtimeNs();
    // The text ends at the first zero byte or at the datagram's end.
    std::string text(data, strnlen(data, static_cast<size_t>(got)));
    if (text == "PING" || StartsWith(text, "PING ")) {
      Send("PONG" + text.substr(4));
      continue;
    }
    if (!following_) {
      // Refusals while the players are not both in yet: ask again.
      if (text != "CONNECTIONACCEPTED") continue;
      following_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.texts.push_back(std::move(text));
    stream_.receivedNs.push_back(received);
  }
}

bool WebSideOffset(const followed_stream& stream, const std::string& ownNick, long long* offset,
                   std::string* webNick) {
  const std::string join = "CHAT Join: ";
  long long count = static_cast<long long>(stream.texts.size());
  for (long long i = 0; i < count; ++i) {
    const std::string& text = stream.texts[i];
    if (!StartsWith(text, join.c_str()) || text == join + ownNick) continue;
    // The refresh right before the join starts with "YOUARETWO".
    for (long long length : {kRefreshLength, kRefreshLength + 1}) {
      long long first = i - length;
      if (first < 0 || stream.texts[first] != "YOUARETWO") continue;
      // Reference numbers start at 1; the web side's "YOUARETWO" is its 2.
      *offset = (first + 1) - 2;
      *webNick = text.substr(join.size());
      return true;
    }
  }
  return false;
}

}  // namespace bench
