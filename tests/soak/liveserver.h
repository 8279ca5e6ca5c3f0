// The real server binary in its own process, and clients that keep a
// connection alive from a thread of their own (answering every "PING n" with
// "PONG n") while a test sends and watches. Loopback only; every wait bounded.
// Shared by badinput_test.cpp and soak_test.cpp.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace live {

using clock = std::chrono::steady_clock;

inline long long MsSince(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
}

inline sockaddr_in Loopback(int port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One UDP socket on 127.0.0.1 with a port of the system's choice.
class socket {
 public:
  socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = 1 << 22;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~socket() { close(fd); }
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  bool SendRaw(int to, const std::string& bytes) const {
    sockaddr_in address = Loopback(to);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(bytes.size());
  }
  bool Send(int to, const std::string& text) const { return SendRaw(to, text + std::string(1, '\0')); }
  // One datagram, or false when none came within `timeoutMs`.
  bool Receive(std::string* bytes, int timeoutMs) const {
    pollfd waiting = {fd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) return false;
    std::vector<char> buffer(65536);
    ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0) return false;
    bytes->assign(buffer.data(), static_cast<size_t>(length));
    return true;
  }
  // Texts until the line is quiet for `quietMs` (at most `limitMs` in all).
  std::vector<std::string> Drain(int quietMs = 50, int limitMs = 3000) const {
    std::vector<std::string> texts;
    std::string bytes;
    clock::time_point start = clock::now();
    while (MsSince(start) < limitMs && Receive(&bytes, quietMs)) texts.push_back(bytes);
    return texts;
  }
  int Port() const { return port; }

 private:
  int fd = -1;
  int port = 0;
};

// A port that was free a moment ago.
inline int FreePort() {
  socket probe;
  return probe.Port();
}

// The server binary with a configuration of our own in a fresh folder.
class process {
 public:
  pid_t pid = -1;
  int port = 0;
  std::string dir;

  ~process() { Stop(); }

  // Starts the binary with `settings` plus a free port; true once it answers
  // "PING" with "PONG".
  bool Start(const std::string& binary, const std::string& settings) {
    char folder[] = "/tmp/tessarin-live-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    dir = folder;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreePort();
      std::ofstream(dir + "/server.conf") << settings << "port=" << port << "\n";
      fflush(stdout);
      pid = fork();
      if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        // dup2, not freopen: the parent's unwritten output must not be written twice.
        int out = open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        // A memory checker may be put in front of the server (scripts/memcheck.sh).
        const char* wrapper = getenv("TESSARIN_SERVER_WRAPPER");
        if (wrapper != nullptr && *wrapper != '\0') {
          std::string command = std::string("exec ") + wrapper + " " + binary + " server.conf";
          execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        } else {
          execl(binary.c_str(), binary.c_str(), "server.conf", static_cast<char*>(nullptr));
        }
        _exit(127);
      }
      if (pid < 0) return false;
      socket probe;
      for (int tries = 0; tries < 100; ++tries) {
        probe.Send(port, "PING");
        std::string bytes;
        if (probe.Receive(&bytes, 100) && bytes == std::string("PONG\0", 5)) return true;
        if (!Running()) break;  // the port was taken meanwhile: try another
      }
      Kill();
    }
    return false;
  }

  bool Running() {
    if (pid <= 0) return false;
    int status;
    return waitpid(pid, &status, WNOHANG) == 0;
  }

  // SIGTERM first, so that a memory checker wrapped around the server can
  // write its report; SIGKILL when it has not ended within 5 s.
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    clock::time_point start = clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (MsSince(start) > 5000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
  }

  void Stop() {
    Kill();
    if (!dir.empty()) {
      unlink((dir + "/server.conf").c_str());
      unlink((dir + "/server.out").c_str());
      rmdir(dir.c_str());
      dir.clear();
    }
  }
};

// A client that answers every "PING n" with "PONG n" from its own thread
// (while `answering`), and keeps everything else it receives.
class client {
 public:
  explicit client(int serverPort) : server(serverPort) {
    pump = std::thread([this] { Run(); });
  }
  ~client() {
    stop = true;
    pump.join();
  }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  void Send(const std::string& text) const { link.Send(server, text); }
  void SendRaw(const std::string& bytes) const { link.SendRaw(server, bytes); }
  int Port() const { return link.Port(); }

  // Waits at most `timeoutMs` for a text for which `match` holds, looking at
  // every text received since the client started; its index, or -1.
  template <typename Match>
  int WaitFor(Match match, int timeoutMs, size_t from = 0) {
    clock::time_point start = clock::now();
    do {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = from; i < texts.size(); ++i)
          if (match(texts[i])) return static_cast<int>(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (MsSince(start) < timeoutMs);
    return -1;
  }
  int WaitForText(const std::string& text, int timeoutMs, size_t from = 0) {
    return WaitFor([&](const std::string& t) { return t == text; }, timeoutMs, from);
  }

  // Copies of what came so far (pings left out of `Texts`).
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts.size();
  }
  std::string LastStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = texts.size(); i-- > 0;)
      if (texts[i].rfind(prefix, 0) == 0) return texts[i];
    return "";
  }

  std::atomic<bool> answering{true};
  std::atomic<int> pings{0};        // "PING n" received
  std::atomic<int> lastPing{0};     // n of the latest
  std::atomic<long long> lastPingAt{0};  // ms since the client started
  std::atomic<int> malformed{0};    // datagrams that are not one text and one zero byte

 private:
  socket link;
  int server;
  std::thread pump;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> texts;
  clock::time_point born = clock::now();

  void Run() {
    std::string bytes;
    while (!stop) {
      if (!link.Receive(&bytes, 10)) continue;
      if (bytes.empty() || bytes.back() != '\0' || bytes.find('\0') != bytes.size() - 1) ++malformed;
      std::string text = bytes.substr(0, bytes.find('\0'));
      if (text.rfind("PING ", 0) == 0) {
        ++pings;
        lastPing = atoi(text.c_str() + 5);
        lastPingAt = MsSince(born);
        if (answering) link.Send(server, "PONG " + text.substr(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex);
      texts.push_back(text);
    }
  }
};

// The board text of a "BLOCKMAP" message is 392 digits 0..7.
inline bool GoodBlockmap(const std::string& text) {
  if (text.size() != 9 + 392 || text.rfind("BLOCKMAP ", 0) != 0) return false;
  for (size_t i = 9; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '7') return false;
  return true;
}

}  // namespace live
