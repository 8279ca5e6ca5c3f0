#include "datagram_session.h"

#include <SDL_net.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datagram_checks.h"
#include "freeportserver.h"
#include "sendcapture.h"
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
const int kPresetCount = sizeof kPresets / sizeof kPresets[0];

// The presets as read once by the server's own settings reader.
servconf presetSettings[kPresetCount];

// Where the announcements of the preset that makes them go: a numeric address
// resolves without a name lookup, and nothing leaves the process anyway.
const char* kMetaserver = "127.0.0.1:8855";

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

struct reader {
  const Uint8* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  Uint8 byte() { return at < size ? data[at++] : 0; }
};

// The frames an input has run, against its budget.
struct frame_meter {
  const session::frame_budget& budget;
  int used = 0;
  // How many of the `asked` frames may run now.
  int Grant(int asked) const {
    int left = budget.perInput - used;
    int granted = asked < budget.perOperation ? asked : budget.perOperation;
    return granted < left ? granted : left;
  }
};

void Deliver(server& s, const char* text, size_t length, Uint32 sender) {
  s.Dispatch(reinterpret_cast<const Uint8*>(text), static_cast<int>(length + 1), Sender(sender));
}

// op % 8 in 0..3: raw bytes, as they come.
void RawDatagram(server& s, reader& in, Uint8 op) {
  static Uint8 datagram[kPacketCapacity];
  size_t length = in.byte();
  if (length == 255) length = (static_cast<size_t>(in.byte()) << 8) | in.byte();
  size_t n = 0;
  while (n < length && in.more()) datagram[n++] = in.byte();
  s.Dispatch(datagram, static_cast<int>(n), Sender(op % 4));
}

// op % 8 == 4: a keyword of the table and its arguments.
void Command(server& s, reader& in, Uint8 op) {
  static char text[kPacketCapacity];
  const char* keyword = server::kCommands[in.byte() % server::kCommandCount].keyword;
  size_t length = strlen(keyword);
  memcpy(text, keyword, length);
  while (in.more() && length + 1 < sizeof text) {
    Uint8 c = in.byte();
    if (c == 0) break;
    text[length++] = static_cast<char>(c);
  }
  text[length] = '\0';
  Deliver(s, text, length, op / 8 % 4);
}

// op % 8 == 5: frames fall due and run, within the budget.
void Frames(server& s, reader& in, frame_meter& meter) {
  int frames = meter.Grant(in.byte());
  ticks::Advance(static_cast<Uint32>(s.physframetime * frames));
  if (s.PlayersJoined() == 2) meter.used += frames;
  s.RunDueFrames();
}

// op % 8 == 6: time passes, then a ping cycle.
void PingCycle(server& s, reader& in) {
  ticks::Advance(20u * in.byte());
  s.PingCycle();
  // The loop runs frames only while two players are seated; frames that
  // fell due meanwhile are caught up when a pair exists again.
  if (s.PlayersJoined() != 2) s.nextupdate = ticks::Now();
}

// op % 8 == 7: every seated client answers the last ping.
void Pong(server& s) {
  char pong[32];
  snprintf(pong, sizeof pong, "PONG %d", s.pingnumber);
  for (Uint32 k = 0; k < 3; ++k) Deliver(s, pong, strlen(pong), k);
}

// With frames skipped, the next frame falls due one frame from now.
void SkipDueFrames(server& s) {
  if (ticks::Now() - s.nextupdate < 0x80000000u) s.nextupdate = ticks::Now() + s.physframetime;
}

}  // namespace

namespace session {

void Prepare() {
  if (!StartLibrariesOnce()) abort();
  if (setenv("TESSARIN_METASERVER", kMetaserver, 1) != 0) abort();
  FILE* quiet = fopen("/dev/null", "w");
  if (quiet == nullptr) abort();
  for (int i = 0; i < kPresetCount; ++i)
    if (ReadSettings(presetSettings[i], kPresets[i], quiet) != 0) abort();
  fclose(quiet);
  sendcapture::KeepSocketAndPacket();
}

void Run(const Uint8* data, size_t size, const frame_budget& budget) {
  reader in{data, size};
  frame_meter meter{budget};
  srand(1);  // every input replays the same way
  ticks::Freeze(1000000);
  {
    server s;
    checks::Watch(&s);
    if (!StartOnFreePort(s, presetSettings[in.byte() % kPresetCount])) abort();
    // Through the server's own seating, so that the fuzzed seats are the real ones.
    s.SeatPlayer(0, "alice", Sender(0));
    s.SeatPlayer(1, "bob", Sender(1));
    if (s.Config.followers == 1) {
      s.SeatFollower(0, "carol", Sender(2));
      s.SeatFollower(1, "dave", Sender(kSecondFollower));
    }
    s.nextupdate = ticks::Now();
    if (!budget.catchUp) SkipDueFrames(s);
    checks::AfterStep(s);

    while (in.more()) {
      Uint8 op = in.byte();
      switch (op % 8) {
        case 0: case 1: case 2: case 3: RawDatagram(s, in, op); break;
        case 4: Command(s, in, op); break;
        case 5: Frames(s, in, meter); break;
        case 6: PingCycle(s, in); break;
        case 7: Pong(s); break;
      }
      if (!budget.catchUp) SkipDueFrames(s);
      checks::AfterStep(s);
    }
  }
  checks::Watch(nullptr);
  ticks::Thaw();
}

}  // namespace session
