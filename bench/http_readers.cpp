/*
 * Sends GET requests over loopback TCP and times the answers, either at a steady rate from a
 * background thread or once for a single caller. Start stores the settings and launches Run, which
 * keeps a fixed timetable of sends and collects answers through epoll; Stop raises the quit flag,
 * joins and hands back the results. The results need no lock because they are read only after the
 * join. Both ways share Connect and AnswerLength, which decides when enough bytes have come.
 */
#include "http_readers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "clock.h"

namespace bench {

namespace {

const int64_t kSecondNs = 1000000000LL;

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Sends the small requests at once instead of letting the kernel hold them back to merge them,
  // which would show up as latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// An answer in `data`: -1 while incomplete, else its whole length (header and
// body); `status` and the body's offset are filled in.
long long AnswerLength(const std::string& data, int* status, size_t* bodyAt) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return -1;
  *status = data.size() > 12 ? atoi(data.c_str() + 9) : 0;
  long long contentLength = 0;
  size_t line = data.find("\r\n");
  // `line` sits on the line break before each header and reaches `end` after the last one, so the
  // body is never searched. Without a Content-Length the body counts as empty.
  while (line < end) {
    size_t next = data.find("\r\n", line + 2);
    const char* text = data.c_str() + line + 2;
    if (strncasecmp(text, "Content-Length:", 15) == 0) contentLength = atoll(text + 15);
    line = next;
  }
  *bodyAt = end + 4;
  // A header of 80 bytes with Content-Length 500 makes 580. With 300 bytes received the result is
  // -1; with 600 it is 580, and the other 20 belong to the next answer.
  long long whole = static_cast<long long>(end + 4) + contentLength;
  return static_cast<long long>(data.size()) >= whole ? whole : -1;
}

}  // namespace

// `waiting` is true from a full send until its answer is complete, so a connection has at most one
// request under way.
struct http_readers::connection {
  int fd = -1;
  int64_t nextSendNs = 0;
  int64_t sentNs = 0;
  bool waiting = false;
  std::string received;
};

// Joins the thread if the owner did not, since destroying a running std::thread ends the program.
http_readers::~http_readers() { Stop(); }

bool http_readers::Start(int port, const std::string& path, int connections, int requestsPerSecond) {
  port_ = port;
  request_ = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  connections_ = connections;
  requestsPerSecond_ = requestsPerSecond;
  results_ = reader_results{};
  quit_ = false;
  // Started last, because Run reads the fields set above without a lock.
  thread_ = std::thread(&http_readers::Run, this);
  return true;
}

reader_results http_readers::Stop() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  return results_;
}

void http_readers::Run() {
  std::vector<connection> all(static_cast<size_t>(connections_));
  int poller = epoll_create1(0);
  // The rate must be at least 1, as it divides here. At 100 requests/s over 20 connections the gap
  // is 10 ms and the period 200 ms.
  const int64_t gapNs = kSecondNs / requestsPerSecond_;   // between any two requests
  const int64_t periodNs = gapNs * connections_;           // between two of one connection
  // Leaves 100 ms to open the connections before the first send is due.
  int64_t start = NowNs() + 100000000LL;
  for (size_t k = 0; k < all.size(); ++k) {
    all[k].nextSendNs = start + static_cast<int64_t>(k) * gapNs;
    all[k].fd = Connect(port_);
    if (all[k].fd < 0) {
      ++results_.failed;
      continue;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(k);
    epoll_ctl(poller, EPOLL_CTL_ADD, all[k].fd, &e);
  }
  char buffer[65536];
  epoll_event events[128];
  while (!quit_ && !Interrupted()) {
    int64_t now = NowNs();
    // Waits are capped at 10 ms so that the quit flag is noticed soon even when no send is near.
    int64_t soonest = now + 10000000LL;
    for (size_t k = 0; k < all.size(); ++k) {
      connection& c = all[k];
      if (c.fd < 0) continue;
      if (now >= c.nextSendNs) {
        if (c.waiting) {
          ++results_.late;
        } else {
          c.sentNs = NowNs();
          c.waiting = send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request_.size());
          if (!c.waiting) ++results_.failed;
        }
        // Counted from the planned time and not from now, so delays do not add up. A turn missed
        // while waiting is given up, not sent later.
        c.nextSendNs += periodNs;
      }
      if (c.nextSendNs < soonest) soonest = c.nextSendNs;
    }
    int waitMs = static_cast<int>((soonest - NowNs()) / 1000000LL);
    int n = epoll_wait(poller, events, 128, waitMs > 0 ? waitMs : 0);
    for (int i = 0; i < n; ++i) {
      connection& c = all[events[i].data.u32];
      ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ++results_.failed;
        // A closed connection is not opened again. Its turns drop out, and the others keep their
        // own times.
        epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.received.append(buffer, static_cast<size_t>(got));
      int status = 0;
      size_t bodyAt = 0;
      long long whole = AnswerLength(c.received, &status, &bodyAt);
      // The part received so far stays in `received`, and the next read adds to it.
      if (whole < 0) continue;
      int64_t done = NowNs();
      if (status == 200 && c.waiting) {
        results_.latenciesNs.push_back(done - c.sentNs);
        results_.bodyBytes = whole - static_cast<long long>(bodyAt);
      } else {
        ++results_.failed;
      }
      c.waiting = false;
      // Removes just this answer, so bytes after it begin the next one.
      c.received.erase(0, static_cast<size_t>(whole));
    }
  }
  for (connection& c : all)
    if (c.fd >= 0) close(c.fd);
  close(poller);
}

bool FetchOnce(int port, const std::string& path, int timeoutMs, std::string* body) {
  int fd = Connect(port);
  if (fd < 0) return false;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buffer[65536];
  int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
  bool ok = false;
  while (NowNs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline while nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
    int status = 0;
    size_t bodyAt = 0;
    long long whole = AnswerLength(data, &status, &bodyAt);
    if (whole >= 0) {
      // `body` is also filled for a complete answer with another status; only the return value
      // tells the two apart.
      ok = status == 200;
      *body = data.substr(bodyAt, static_cast<size_t>(whole) - bodyAt);
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace bench
