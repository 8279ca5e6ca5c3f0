// A connected UDP socket towards one Tessarin server.
//
// Every protocol message is one datagram holding the text and exactly one
// terminating zero byte. The socket is connect()ed, so the kernel drops
// datagrams from any other address.
#pragma once

#include <cstddef>

namespace tessarin {

class UdpClient {
 public:
  UdpClient() = default;
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // Resolves host (name or address) and port and connects the socket.
  // On failure returns false and leaves a reason in Error().
  bool Open(const char* host, int port);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Sends `text` followed by one zero byte as one datagram.
  bool Send(const char* text);

  // Waits up to `timeoutMs` (0: do not wait) for one datagram and copies at
  // most `capacity` bytes of it into `buffer`. Returns the number of bytes
  // received, 0 when none arrived in time, -1 on a socket error.
  int Receive(char* buffer, std::size_t capacity, int timeoutMs);

  const char* Error() const { return error_; }
  // When the kernel first reported the server's port closed (an ICMP
  // refusal) since the last datagram that arrived; 0 when it has not.
  long long RefusedSinceMs() const { return refusedSinceMs_; }
  // The local port the socket is bound to (0 when closed).
  int LocalPort() const;

 private:
  void SetError(const char* what);

  void NoteRefusal();

  int fd_ = -1;
  long long refusedSinceMs_ = 0;
  char error_[160] = {0};
};

// Milliseconds from a monotonic clock, for pacing and timeouts.
long long MonotonicMs();

}  // namespace tessarin
