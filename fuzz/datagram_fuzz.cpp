// Fuzzes the datagram path: a fresh server with two players and two followers
// seated is fed a sequence of datagrams from four senders (both players, the
// first follower and a stranger), interleaved with frames and ping cycles.
// After every step the game state must stay within its invariants, and so
// must every datagram the server sent: the sends are kept in memory (see
// send_capture.h), which lets an input run thousands of frames cheaply.
//
// Input: byte 0 picks a settings preset; then operations, each one byte:
//   op % 8 in 0..3   datagram from sender op % 4: next byte n, then n bytes
//                    (n == 255: next two bytes are the length, up to 65535)
//   op % 8 == 4      the next byte is a keyword index; sent from sender op / 8 % 4
//                    followed by the bytes up to the next zero (a short command)
//   op % 8 == 5      the next byte: that many 10 ms frames fall due and run
//   op % 8 == 6      the next byte: time moves by 20 * that ms, then a ping cycle
//   op % 8 == 7      every seated client answers the last ping ("PONG n")
#include <SDL.h>
#include <SDL_net.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datagram_checks.h"
#include "server.h"
#include "ticks.h"

namespace {

const char* kPresets[] = {
    "timeout=1000\nfollowers=1\n",
    "timeout=1000\nfollowers=1\ndroptime=1\nshoottime=4\nnewblocktime=3\nlightning=1\n",
    ("timeout=1000\nfollowers=1\ndroptime=2\nshoottime=8\nnewblocktime=0\nnoshoottime=500\n"
     "gametime=1\n"),
    ("timeout=500\nfollowers=0\ndroptime=1\nshoottime=4\nlightning=1\ncontactmetaserver=1\n"
     "infoline=Night league, all welcome\n"),
};

// Where the announcements of the preset that makes them go: a numeric address
// resolves without a name lookup, and nothing leaves the process anyway.
const char* kMetaserver = "127.0.0.1:8855";

const char* kKeywords[] = {"PING",   "CONNECT",       "FOLLOW",         "PONG",
                           "CHAT",   "NEWGAME",       "WHOAMI",         "SELECTIONLEFT",
                           "SELECTIONRIGHT", "LEFT",  "RIGHT",          "ROTATE",
                           "SHOOT"};

std::string presetFiles[sizeof kPresets / sizeof kPresets[0]];

// Sender k is 127.0.0.(k + 1) on port 0. The sends never reach the system;
// port 0 keeps them harmless should a build ever send for real.
IPaddress Sender(Uint32 k) {
  IPaddress address;
  SDLNet_Write32(0x7F000001 + k, &address.host);
  SDLNet_Write16(0, &address.port);
  return address;
}

// Senders 0..3: player 0, player 1, follower 0, the stranger; 4: follower 1.
const Uint32 kSecondFollower = 4;

// Through the server's own seating, so that the fuzzed seats are the real ones.
void Seat(server& s, int p, Uint32 sender, const char* nick) { s.SeatPlayer(p, nick, Sender(sender)); }

void SeatFollower(server& s, int j, Uint32 sender, const char* nick) {
  s.SeatFollower(j, nick, Sender(sender));
}

struct reader {
  const Uint8* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  Uint8 byte() { return at < size ? data[at++] : 0; }
};

FILE* quiet = nullptr;  // where the settings loader's messages go

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0 || SDLNet_Init() < 0) abort();
  quiet = fopen("/dev/null", "w");
  if (quiet == nullptr || setenv("TESSARIN_METASERVER", kMetaserver, 1) != 0) abort();
  for (size_t i = 0; i < sizeof kPresets / sizeof kPresets[0]; ++i) {
    char path[] = "/tmp/tessarin-fuzz-conf-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, kPresets[i], strlen(kPresets[i])) < 0) abort();
    close(fd);
    presetFiles[i] = path;
  }
  return 0;
}

namespace {

// One input, from the server's birth to its end.
void Run(reader& in) {
  srand(1);  // every input replays the same way
  ticks::Freeze(1000000);
  server s;
  checks::Watch(&s);
  if (s.Config.read(presetFiles[in.byte() % 4].c_str(), quiet) != 0) abort();
  s.Config.port = 0;
  if (!s.OpenSocket()) abort();
  s.Begin();
  Seat(s, 0, 0, "alice");
  Seat(s, 1, 1, "bob");
  if (s.Config.followers == 1) {
    SeatFollower(s, 0, 2, "carol");
    SeatFollower(s, 1, kSecondFollower, "dave");
  }
  s.nextupdate = ticks::Now();
  checks::AfterStep(s);

  static Uint8 datagram[kPacketCapacity];
  while (in.more()) {
    Uint8 op = in.byte();
    switch (op % 8) {
      case 0: case 1: case 2: case 3: {
        size_t length = in.byte();
        if (length == 255) length = (static_cast<size_t>(in.byte()) << 8) | in.byte();
        size_t n = 0;
        while (n < length && in.more()) datagram[n++] = in.byte();
        s.Dispatch(datagram, static_cast<int>(n), Sender(op % 4));
        break;
      }
      case 4: {
        std::string text = kKeywords[in.byte() % (sizeof kKeywords / sizeof kKeywords[0])];
        while (in.more()) {
          Uint8 c = in.byte();
          if (c == 0) break;
          text += static_cast<char>(c);
        }
        s.Dispatch(reinterpret_cast<const Uint8*>(text.c_str()), static_cast<int>(text.size() + 1),
                   Sender(op / 8 % 4));
        break;
      }
      case 5:
        ticks::Advance(10u * in.byte());
        s.RunDueFrames();
        break;
      case 6:
        ticks::Advance(20u * in.byte());
        s.PingCycle();
        // The loop runs frames only while two players are seated; frames that
        // fell due meanwhile are caught up when a pair exists again.
        if (s.PlayersJoined() != 2) s.nextupdate = ticks::Now();
        break;
      case 7: {
        char pong[32];
        snprintf(pong, sizeof pong, "PONG %d", s.pingnumber);
        for (int k = 0; k < 3; ++k)
          s.Dispatch(reinterpret_cast<const Uint8*>(pong), static_cast<int>(strlen(pong) + 1),
                     Sender(k));
        break;
      }
    }
    checks::AfterStep(s);
  }
  ticks::Thaw();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const Uint8* data, size_t size) {
  reader in{data, size};
  Run(in);
  checks::Watch(nullptr);
  return 0;
}
