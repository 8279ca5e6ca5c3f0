/*
 * Loads a local server with WebSocket clients and timestamps what they receive. Start prepares the
 * shared request and one record per client, then launches a thread that runs the epoll loop in
 * Run. There a socket passes through writable until its request is sent, then through readable,
 * which checks the HTTP answer and hands the bytes after it to frames, where finished messages
 * become records. The counters are atomic and can be polled during the run; the records are plain
 * memory written by the thread, so read them after Stop has joined it.
 */
#include "ws_viewers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "clock.h"
#include "reference_follower.h"

namespace bench {

namespace {

// The key and all digits of its number must fit, since parsing sees no byte beyond this limit.
const size_t kHeadBytes = 64;  // "{"seq":N,"heard":H,... lies within these

// Phases advance in this order. Connecting lasts until the whole request is sent, upgrading until
// the 101 answer is read; both count against the limit on pending upgrades.
enum class phase { connecting, upgrading, open, done };

}  // namespace

struct ws_viewers::connection {
  int fd = -1;
  phase state = phase::connecting;
  std::string sent;             // what is left of the upgrade request
  std::vector<uint8_t> pending; // bytes not yet a whole frame (or the answer's head)
  std::string head;             // the first bytes of the message being read
  std::string body;             // the whole message, for the first viewer only
  bool inMessage = false;
};

// The digits must follow the colon directly. In {"seq":7,"heard":42, the key is found at 9, its 8
// characters are skipped (sizeof also counts the terminating null), and reading from 17 gives 42,
// ending at the comma.
uint64_t HeardOf(const char* head, size_t length) {
  static const char kKey[] = "\"heard\":";
  std::string text(head, length);
  size_t at = text.find(kKey);
  if (at == std::string::npos) return 0;
  uint64_t value = 0;
  for (size_t i = at + sizeof kKey - 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  return value;
}

// A std::thread destroyed while joinable terminates the program, so the join must happen first.
ws_viewers::~ws_viewers() { Stop(); }

// Returns before any connection is made; connection errors show up later in Failed(). An object
// serves one run, because quit_ is not cleared again.
bool ws_viewers::Start(int port, const std::string& path, int count, int pending) {
  port_ = port;
  count_ = count;
  pending_ = pending;
  // No Origin: a program, not a page of another site. The key is fixed: the
  // answer's accept value is not checked.
  request_ = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n";
  // Sized before the thread starts, so the thread can index it by connection without it ever
  // growing.
  records_.assign(static_cast<size_t>(count), viewer_record());
  thread_ = std::thread([this] { Run(); });
  return true;
}

int ws_viewers::Watching() { return watching_; }
int ws_viewers::Failed() { return failed_; }

void ws_viewers::Stop() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

// A masked frame from the client (RFC 6455 5.3: every client frame is masked).
void SendControl(int fd, uint8_t opcode, const uint8_t* payload, size_t length) {
  // Control payloads are limited to 125 bytes, which also keeps the length within its 7-bit field
  // and the payload within the buffer below.
  if (length > 125) length = 125;
  uint8_t frame[2 + 4 + 125];
  frame[0] = static_cast<uint8_t>(0x80 | opcode);
  frame[1] = static_cast<uint8_t>(0x80 | length);
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  memcpy(frame + 2, mask, 4);
  for (size_t i = 0; i < length; ++i) frame[6 + i] = payload[i] ^ mask[i % 4];
  // A few bytes on a socket that takes nothing else: a short write only
  // happens when the server has stopped reading, which ends the test anyway.
  if (send(fd, frame, 6 + length, MSG_NOSIGNAL) < 0) return;
}

}  // namespace

void ws_viewers::Run() {
  int poller = epoll_create1(0);
  std::vector<connection> connections(static_cast<size_t>(count_));
  // started is the next index to open; upgrading counts the sockets opened but not yet answered or
  // ended.
  int started = 0, upgrading = 0;
  std::vector<uint8_t> in(64 * 1024);

  // The old state decides whether a pending slot is given back, so it must be read before it
  // becomes done. A close time is recorded only for viewers that had been upgraded.
  auto finish = [&](size_t index, bool failed) {
    connection& c = connections[index];
    if (c.fd >= 0) {
      epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
      close(c.fd);
    }
    if (c.state == phase::connecting || c.state == phase::upgrading) --upgrading;
    if (failed) ++failed_;
    if (records_[index].opened && !records_[index].closed) {
      records_[index].closed = true;
      records_[index].closedNs = RealtimeNs();
    }
    c.fd = -1;
    c.state = phase::done;
  };

  auto open = [&](size_t index) {
    connection& c = connections[index];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port_));
    c.sent = request_;
    // Counted before connect, because finish takes it off again on failure. A failed socket() ends
    // there too, as connect then rejects the descriptor -1.
    ++upgrading;
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
      finish(index, true);
      return;
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT;
    e.data.u64 = index;
    epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &e);
  };

  // Whole frames from the front of `pending`; false when the connection ends.
  auto frames = [&](size_t index, int64_t now) {
    // Walks the buffer with an offset and erases the consumed bytes once at the end. An incomplete
    // frame stays in front and is parsed again from its header after the next read.
    connection& c = connections[index];
    std::vector<uint8_t>& b = c.pending;
    size_t at = 0;
    bool alive = true;
    while (alive && b.size() - at >= 2) {
      uint8_t opcode = b[at] & 0x0f;
      bool fin = (b[at] & 0x80) != 0;
      bool masked = (b[at + 1] & 0x80) != 0;
      uint64_t length = b[at + 1] & 0x7f;
      size_t header = 2;
      if (length == 126) {
        if (b.size() - at < 4) break;
        // Extended lengths are big-endian: bytes 0x01 0x2C give 300.
        length = (static_cast<uint64_t>(b[at + 2]) << 8) | b[at + 3];
        header = 4;
      } else if (length == 127) {
        if (b.size() - at < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | b[at + 2 + i];
        header = 10;
      }
      if (masked) header += 4;  // a server never masks; skip the key all the same
      // Checked before waiting for the payload, so an oversized length ends the connection instead
      // of growing the buffer.
      if (length > (1u << 24)) return false;  // no state message is this large
      if (b.size() - at < header + length) break;
      const uint8_t* payload = b.data() + at + header;
      switch (opcode) {
        case 0x1:
        case 0x2:
          c.inMessage = true;
          c.head.assign(reinterpret_cast<const char*>(payload), static_cast<size_t>(std::min<uint64_t>(length, kHeadBytes)));
          if (index == 0) c.body.assign(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
          break;
        case 0x0:
          // Fragments top up the head: after a first one of 40 bytes, at most 24 more are taken.
          if (c.head.size() < kHeadBytes)
            c.head.append(reinterpret_cast<const char*>(payload),
                          static_cast<size_t>(std::min<uint64_t>(length, kHeadBytes - c.head.size())));
          if (index == 0) c.body.append(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
          break;
        case 0x8:
          alive = false;
          break;
        case 0x9:
          SendControl(c.fd, 0xA, payload, static_cast<size_t>(length));
          break;
        default:
          break;
      }
      // Pings also carry the final bit and may arrive between fragments, so only data opcodes can
      // complete a message. A continuation without a start records nothing.
      if ((opcode == 0x0 || opcode == 0x1 || opcode == 0x2) && fin && c.inMessage) {
        c.inMessage = false;
        viewer_record& r = records_[index];
        if (r.messages.empty()) ++watching_;
        // All messages completed by one recv share its timestamp.
        r.messages.push_back(viewer_message{HeardOf(c.head.data(), c.head.size()), now, std::move(c.body)});
        c.body.clear();
      }
      at += header + static_cast<size_t>(length);
    }
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return alive;
  };

  // Reads until the socket is empty. Epoll is level-triggered here, so returning early on an
  // interrupted call loses nothing.
  auto readable = [&](size_t index) {
    connection& c = connections[index];
    for (;;) {
      ssize_t got = recv(c.fd, in.data(), in.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // An end before the upgrade counts as a failure; one after it is only recorded as closed.
        finish(index, c.state != phase::open);
        return;
      }
      if (got < 0) return;
      int64_t now = RealtimeNs();
      c.pending.insert(c.pending.end(), in.begin(), in.begin() + got);
      if (c.state == phase::upgrading) {
        std::string text(c.pending.begin(), c.pending.end());
        size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (text.size() > 8192) finish(index, true);
          continue;
        }
        if (text.compare(0, 12, "HTTP/1.1 101") != 0) {
          finish(index, true);
          return;
        }
        // Frames may arrive in the same read as the answer, so the bytes after the blank line are
        // kept and parsed below.
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(end + 4));
        c.state = phase::open;
        records_[index].opened = true;
        --upgrading;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = index;
        epoll_ctl(poller, EPOLL_CTL_MOD, c.fd, &e);
      }
      if (c.state == phase::open && !frames(index, now)) {
        finish(index, false);
        return;
      }
    }
  };

  // SO_ERROR holds the outcome of the non-blocking connect. After a partial send the rest stays in
  // sent and the state stays connecting, so the next EPOLLOUT continues it.
  auto writable = [&](size_t index) {
    connection& c = connections[index];
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return finish(index, true);
    ssize_t wrote = send(c.fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno != EAGAIN) finish(index, true);
      return;
    }
    c.sent.erase(0, static_cast<size_t>(wrote));
    if (!c.sent.empty()) return;
    c.state = phase::upgrading;
    // EPOLLOUT is dropped once the request is out; an idle socket is nearly always writable and
    // would keep waking the loop.
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = index;
    epoll_ctl(poller, EPOLL_CTL_MOD, c.fd, &e);
  };

  std::vector<epoll_event> events(1024);
  // Each pass first refills the pending slots: with a limit of 64, ten answered upgrades let ten
  // more connections open.
  while (!quit_) {
    while (started < count_ && upgrading < pending_) open(static_cast<size_t>(started++));
    // The 10 ms timeout bounds how long an idle loop takes to notice quit_.
    int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 10);
    for (int i = 0; i < ready; ++i) {
      size_t index = static_cast<size_t>(events[i].data.u64);
      connection& c = connections[index];
      if (c.fd < 0) continue;
      if (c.state == phase::connecting && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        writable(index);
        continue;
      }
      if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) readable(index);
    }
  }
  // These bypass finish, so viewers still connected at Stop keep closed false and do not count as
  // failed.
  for (size_t i = 0; i < connections.size(); ++i)
    if (connections[i].fd >= 0) {
      close(connections[i].fd);
      connections[i].fd = -1;
    }
  close(poller);
}

}  // namespace bench
