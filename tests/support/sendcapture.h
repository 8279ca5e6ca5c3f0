// Every datagram the server sends, as the tests and the fuzzers see them. The
// targets that use it are linked with -Wl,--wrap=... for the networking
// library's calls below (the CMake function tessarin_wrap_sends), so the
// server's own code is the same as in the real build:
//   SDLNet_UDP_Send        recorded for the tests, handed to an observer for
//                          the fuzzers; a test can read the order of sends
//                          across clients (which no single socket shows) and
//                          can hand the server datagrams from addresses outside
//                          this machine without anything leaving it;
//   SDLNet_UDP_Bind/Unbind the real calls run, and a copy of the channel table
//                          tells which addresses a send reaches;
//   SDLNet_UDP_Open/Close, SDLNet_AllocPacket/FreePacket
//                          the real calls, unless KeepSocketAndPacket() was
//                          called: then the first socket opened on port 0 and
//                          the first packet are kept and handed out again as
//                          good as new, so that a fuzzer's input costs no
//                          socket, bind, close or 64 KiB allocation.
#pragma once

#include <SDL_net.h>

#include <string>
#include <vector>

struct sentdatagram {
  IPaddress to;
  std::string bytes;  // as sent, zero byte included
  std::string Text() const { return bytes.empty() ? bytes : bytes.substr(0, bytes.size() - 1); }
  bool SentTo(const IPaddress& a) const { return to.host == a.host && to.port == a.port; }
};

namespace sendcapture {

// --- Recording, for the tests.

// Starts recording (and forgets what was recorded before). With `deliver`
// false, recorded datagrams are not sent at all.
void Start(bool deliver = true);
void Stop();
// Recording, and keeping what it records from leaving the machine.
bool Holding();
const std::vector<sentdatagram>& Sent();
// The texts sent to `to`, in order.
std::vector<std::string> TextsTo(const IPaddress& to);

// --- Observing, for the fuzzers: nothing observed leaves the process.

// One datagram as the library would have sent it: one per address bound to
// the channel, the last bound first, as the library sends them.
struct datagram {
  int channel;
  IPaddress to;
  const Uint8* data;
  int length;
};

struct observer {
  void (*sent)(const datagram& d) = nullptr;
  void (*bound)(int channel) = nullptr;  // an address was bound to `channel`
};

// Replaces the observer. While `sent` is set every send is handed to it and
// none is delivered.
void Observe(const observer& watch);

// From now on, the socket and packet reuse described above.
void KeepSocketAndPacket();

// How many addresses are bound to `channel` of `sock`.
int BoundCount(UDPsocket sock, int channel);

}  // namespace sendcapture
