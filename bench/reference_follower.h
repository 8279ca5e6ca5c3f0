// The watch benchmark's own follower of the game server: the reference the
// web side's delay is measured from. It asks "FOLLOW <nick>" until accepted,
// answers every PING, and records each other datagram's text with the time
// the kernel received it (SO_TIMESTAMPNS, CLOCK_REALTIME), so that its own
// scheduling on a busy machine does not count against the web side.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The datagrams other than PINGs, numbered from 1 (CONNECTIONACCEPTED) as the
// web side's "heard" numbers its own.
struct followed_stream {
  std::vector<std::string> texts;
  std::vector<int64_t> receivedNs;  // CLOCK_REALTIME
};

class reference_follower {
 public:
  ~reference_follower();
  bool Start(int serverPort, const std::string& nick);
  // Until the server accepted the FOLLOW, within `timeoutMs`.
  bool WaitFollowing(int timeoutMs);
  // A copy of what was recorded so far.
  followed_stream Snapshot();
  // The UDP port of the follower's socket, for the kernel's drop counter.
  int LocalPort() const { return localPort_; }
  void Stop();

 private:
  void Run();
  void Send(const std::string& text);

  int socket_ = -1;
  int localPort_ = 0;
  std::string nick_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> following_{false};
  std::mutex mutex_;
  followed_stream stream_;
};

// The realtime clock the kernel's receive times use.
int64_t RealtimeNs();

// Where the web side's stream begins in the reference's: the web side's
// follower joined after the reference, so the reference saw that join's full
// refresh ("YOUARETWO" and the rest, the same datagrams the web side got
// right after its "CONNECTIONACCEPTED", number 1) and then "CHAT Join: NICK".
// The web side's datagram h is then the reference's `h + offset`. False when
// no other follower's join (with its refresh before it) is in the stream.
bool WebSideOffset(const followed_stream& stream, const std::string& ownNick, long long* offset,
                   std::string* webNick);

}  // namespace bench
