/*
 * Runs the metaserver as a child process and talks to it over loopback as its clients do. Start
 * writes a configuration, launches the program and learns its two ports from its printed output;
 * the other helpers take those ports as arguments. HTTP requests go through ConnectTcp, SendAll
 * and ReadResponse, and the list and metric readers are built on HttpGet. The waiting helpers poll
 * until a condition holds, since the server handles datagrams and rebuilds its list in its own
 * time. Start has to succeed before its ports mean anything.
 */
#include "meta_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "announcement.h"

#ifndef TESSARIN_META_PATH
#error "TESSARIN_META_PATH must name the tessarin-meta binary"
#endif

// Valgrind puts its vgpreload libraries in LD_PRELOAD, so the variable tells whether this process
// runs under it. Callers multiply their time limits by the result: 5000 ms becomes 50000.
int Slowdown() {
  const char* preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "vgpreload") != nullptr ? 10 : 1;
}

bool MetaProcess::Start(const std::string& folder, const std::string& settings) {
  std::string conf = folder + "/meta.conf";
  std::string text = settings;
  if (text.find("httpport=") == std::string::npos) text = "httpport=0\n" + text;
  // A plain search for "port=" would also hit "httpport=", so the key has to follow a line break
  // or open the text. With the settings "httpport=8080\n" neither holds, and "port=0" is put in
  // front.
  if (text.find("\nport=") == std::string::npos && text.rfind("port=", 0) != 0) text = "port=0\n" + text;
  if (text.find("listen=") == std::string::npos) text = "listen=127.0.0.1\n" + text;
  if (!WriteWholeFile(conf, text)) return false;
  outputPath = folder + "/meta.out";
  // A previous run's ports must not be read as this one's.
  unlink(outputPath.c_str());
  // TESSARIN_META_BINARY runs another build instead (the one before a
  // change, to show what a test catches).
  const char* binary = getenv("TESSARIN_META_BINARY");
  // An empty TESSARIN_META_BINARY counts as unset.
  if (!process.Start({binary != nullptr && *binary != '\0' ? binary : TESSARIN_META_PATH, conf}, outputPath))
    return false;
  // Port 0 lets the system choose, so the real numbers are known only from this line of the
  // program's output.
  std::regex ports("UDP port ([0-9]+), TCP port ([0-9]+)");
  long long deadline = NowMs() + 5000 * Slowdown();
  while (NowMs() < deadline) {
    std::smatch m;
    std::string out = ReadWholeFile(outputPath);
    if (std::regex_search(out, m, ports)) {
      udpPort = std::stoi(m[1]);
      httpPort = std::stoi(m[2]);
      return true;
    }
    usleep(20 * 1000);
  }
  return false;
}

std::string MetaProcess::Output() const { return ReadWholeFile(outputPath); }

int ConnectTcp(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process. One call may take only part of the bytes, hence the loop.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Leaves `fd` open for the caller. When time runs out or the peer closes early, whatever arrived
// is still returned; status stays 0 if the head never became complete.
http_response ReadResponse(int fd, int timeoutMs) {
  http_response r;
  std::string data;
  long long deadline = NowMs() + timeoutMs;
  size_t headerEnd = std::string::npos;
  // -1 means no Content-Length was seen, and then the body runs until the peer closes or time is
  // up.
  long long length = -1;
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string head = data.substr(0, headerEnd);
        // In "HTTP/1.1 404 Not Found" the first space is at 8, so the number is read from 9 and
        // stops at the next space.
        r.status = std::atoi(head.c_str() + head.find(' ') + 1);
        // `at` stands on the line break before each header line. The head was cut before its empty
        // line, so the last header has no break after it and runs to the end. A repeated name
        // keeps its last value.
        size_t at = head.find("\r\n");
        while (at != std::string::npos) {
          size_t next = head.find("\r\n", at + 2);
          std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
          size_t colon = line.find(':');
          if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(tolower(c));
            size_t v = line.find_first_not_of(' ', colon + 1);
            r.headers[name] = v == std::string::npos ? "" : line.substr(v);
          }
          at = next;
        }
        if (r.headers.count("content-length")) length = std::atoll(r.headers["content-length"].c_str());
        // A taken upgrade's answer ends with its head: the bytes after it are the WebSocket's.
        if (r.status == 101) length = 0;
      }
    }
    // The 4 is the empty line's "\r\n\r\n". With the head ending at 60 and a length of 12, the
    // answer is whole at 76 bytes.
    if (headerEnd != std::string::npos && length >= 0 &&
        data.size() >= headerEnd + 4 + static_cast<size_t>(length))
      break;
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  if (headerEnd != std::string::npos) {
    r.body = data.substr(headerEnd + 4);
    // Bytes past the length have already left the socket and are dropped here, so on a kept
    // connection the next request should follow only after this answer is read.
    if (length >= 0 && r.body.size() > static_cast<size_t>(length)) r.body.resize(static_cast<size_t>(length));
  }
  return r;
}

namespace {

// Sends `request` over a connection of its own and reads the answer.
http_response Exchange(int port, const char* from, const std::string& request) {
  int fd = ConnectTcp(port, from);
  if (fd < 0) return http_response();
  SendAll(fd, request);
  http_response r = ReadResponse(fd, 5000 * Slowdown());
  close(fd);
  return r;
}

}  // namespace

http_response HttpGet(int port, const std::string& target, const char* from, const std::string& headers) {
  // "Connection: close" lets an answer without a length end at the server's close instead of at
  // the time limit.
  return Exchange(port, from,
                  "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
}

int UpgradeStatus(int port, const std::string& target, const std::string& origin) {
  // The key is the one of the WebSocket protocol's own example.
  return Exchange(port, "127.0.0.1",
                  "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                      origin + "\r\n\r\n")
      .status;
}

nlohmann::json ServersJson(int port) {
  http_response r = HttpGet(port, "/servers.json");
  if (r.status != 200) return nlohmann::json();
  // With exceptions off, a body that is not JSON yields a discarded value. Neither that nor the
  // null above is an object, which is what FindServer and WaitForList test for.
  return nlohmann::json::parse(r.body, nullptr, false);
}

nlohmann::json FindServer(const nlohmann::json& list, int port) {
  if (!list.is_object() || !list.contains("servers")) return nlohmann::json();
  for (const auto& s : list["servers"])
    if (s["port"] == port) return s;
  return nlohmann::json();
}

bool WaitForList(int httpPort, int timeoutMs, const std::function<bool(const nlohmann::json&)>& check,
                 nlohmann::json* last) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    nlohmann::json list = ServersJson(httpPort);
    // Stored on every round, so after a time-out the caller can print the last list seen.
    if (last != nullptr) *last = list;
    if (list.is_object() && check(list)) return true;
    // Tested after the check, so even a timeout of 0 looks once. A slow request can carry the wait
    // past `timeoutMs`.
    if (NowMs() >= deadline) return false;
    usleep(50 * 1000);
  }
}

long long Metric(int httpPort, const std::string& series) {
  http_response r = HttpGet(httpPort, "/metrics");
  // The line break and the space around the name keep a longer series name from matching. For
  // "\nhits 7" the match is at 0 and the value at 0 + 4 + 2 = 6.
  size_t at = r.body.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::atoll(r.body.c_str() + at + series.size() + 2);
}

bool Eventually(const std::function<bool()>& done, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  // One more try after the deadline catches a condition that came true during the last sleep.
  return done();
}

// Values are passed on without a range check, so tests can also build announcements the metaserver
// must drop, such as 3 players or a game length of 0.
std::string Announcement(int players, const std::string& description, int gametime) {
  meta::announcement a;
  a.dedicated = 1;
  a.gametime = gametime;
  a.players = players;
  a.followers = 1;
  a.version = "1.3.2";
  a.description = description;
  return meta::FormatAnnouncement(a);
}

bool SendDatagram(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True means only that the system accepted the whole datagram. UDP reports no delivery, so tests
  // watch the metaserver's counters for its arrival.
  bool sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
              static_cast<ssize_t>(bytes.size());
  close(fd);
  return sent;
}
