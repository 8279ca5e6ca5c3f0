// One UDP socket for the tests, the soak and the benchmark: bound on a
// loopback address with a port of the system's choice, sending texts with
// their zero byte (one message per datagram, as every client of the game
// does) or raw bytes, and receiving with a deadline. Plain POSIX: no test
// framework, no SDL, so that the benchmark's load generator can use it too.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class udpsocket {
 public:
  // As large as the system allows, so that a burst of the server's messages
  // is not dropped while a test looks elsewhere.
  static const int kBufferBytes = 1 << 22;

  // Closed until Open (the benchmark opens only the sockets it uses).
  udpsocket() = default;
  ~udpsocket() { Close(); }
  udpsocket(const udpsocket&) = delete;
  udpsocket& operator=(const udpsocket&) = delete;

  // Binds to `host` (host byte order) on a port of the system's choice, with
  // send and receive buffers of `bufferBytes` as far as the system allows.
  bool Open(int bufferBytes = kBufferBytes, uint32_t host = INADDR_LOOPBACK);
  void Close();
  bool IsOpen() const { return fd >= 0; }

  // Sends `text` followed by its zero byte as one datagram to 127.0.0.1:port.
  bool Send(int port, const std::string& text) const;
  bool Send(int port, const char* text) const;
  // Sends exactly these bytes.
  bool SendRaw(int port, const std::string& bytes) const;
  bool SendRaw(int port, const char* bytes, size_t length) const;

  // One datagram, raw, or false when none came within `timeoutMs` (0: do
  // not wait). `fromPort`, when given, is the sender's port.
  bool ReceiveRaw(std::string* bytes, int timeoutMs, int* fromPort = nullptr) const;
  // The same into `buffer`, zero-terminated (so that a text can be read even
  // without its zero byte): its length, or -1. Allocates nothing.
  int Receive(char* buffer, size_t capacity, int timeoutMs, int* fromPort = nullptr) const;
  // Every datagram, raw, until the line is quiet for `quietMs` (and at most
  // `limitMs` in all).
  std::vector<std::string> Drain(int quietMs = 50, int limitMs = 3000) const;

  int Port() const { return port; }
  int Fd() const { return fd; }

 private:
  int fd = -1;
  int port = 0;
};

sockaddr_in Loopback(int port);

// A UDP port on which nothing listens right now (on any address, as the
// server binds), or -1.
int FreeUdpPort();

// True for "PING <n>", the server's keep-alive that most tests ignore.
bool IsPing(const std::string& text);

// Whether `bytes` is exactly one text and one zero byte, as every message is.
bool IsOneText(const std::string& bytes);
// The text of a datagram: its bytes up to the first zero byte.
std::string TextOf(const std::string& bytes);
