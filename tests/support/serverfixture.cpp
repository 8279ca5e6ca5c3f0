/*
 * Runs a real server object inside the test process with its clock frozen, so that a test decides
 * when time passes and when a frame runs. StartServer builds the server and has to come before the
 * other helpers, which all work on it. Input then arrives either as real datagrams, through
 * Deliver, or by writing seats, pieces and slots straight into the server's state.
 */
#include "serverfixture.h"

#include <cstdio>
#include <cstdlib>

#include "freeportserver.h"
#include "sendcapture.h"
#include "ticks.h"

void StartLibraries() { ASSERT_TRUE(StartLibrariesOnce()) << "timer or networking library did not start"; }

// One time-out per wait, in order; StartServer empties it, so waits of an earlier server don't mix
// in.
std::vector<Uint32> recordedWaits;

namespace {
// Stands in for the socket-set wait: notes the time-out and only looks at the
// socket, since with the clock frozen no real wait could bring a deadline nearer.
int RecordWait(SDLNet_SocketSet set, Uint32 timeoutMs) {
  recordedWaits.push_back(timeoutMs);
  return SDLNet_CheckSockets(set, 0);
}
}  // namespace

void serverfixture::TearDown() {
  sendcapture::Stop();
  s.reset();
  // The clock thaws last, so the server is destroyed while its time still stands.
  ticks::Thaw();
}

void serverfixture::StartServer(const std::string& configText, Uint32 startTicks) {
  StartLibraries();
  ticks::Freeze(startTicks);
  s = std::make_unique<server>();
  s->waitForSockets = &RecordWait;
  recordedWaits.clear();
  servconf settings;
  ASSERT_EQ(0, ReadSettings(settings, configText, stdout)) << configText;
  ASSERT_TRUE(StartOnFreePort(*s, settings));
  port = s->BoundPort();
  ASSERT_GT(port, 0);
}

void serverfixture::Deliver(const udpclient& from, const std::string& text) {
  // The zero byte is added as a counted string, because appending the literal "\0" would add
  // nothing.
  DeliverRaw(from, text + std::string(1, '\0'));
}

void serverfixture::DeliverRaw(const udpsocket& from, const std::string& bytes) {
  from.SendRaw(port, bytes);
  // Counts tries instead of reading the frozen clock: 1000 looks, 1 ms apart, bound the wait to
  // about a second.
  for (int tries = 0; tries < 1000; ++tries) {
    if (s->ReceiveOne()) return;
    SDL_Delay(1);
  }
  FAIL() << "the server never received the datagram";
}

void serverfixture::Frames(int n) {
  for (int i = 0; i < n; ++i) s->Frame();
}

void serverfixture::SeatPlayer(int p, const udpclient& client, const char* nick) {
  s->SeatPlayer(p, nick, client.Address());
}

void serverfixture::SeatFollower(int j, const udpclient& client, const char* nick) {
  s->SeatFollower(j, nick, client.Address());
}

tetrablock* serverfixture::Put(int p, int entry, int type, int x, int y, int angle) {
  tetrablock* piece = new tetrablock(x, y, type, &s->blocks[0][0]);
  piece->SetAngle(angle);
  // The entry is emptied before its pointer is overwritten.
  s->players[p].DropPiece(entry);
  s->players[p].blocks[entry] = piece;
  return piece;
}

void serverfixture::SetSlots(int p, const std::vector<int>& types, int selected) {
  // `types` needs at least kSlots elements, as the index is not checked.
  for (int k = 0; k < kSlots; ++k) s->players[p].slot[k] = static_cast<Sint8>(types[k]);
  s->players[p].SetSelection(selected);
}

void serverfixture::SeatEveryone(const udpclient (&players)[2], const udpclient& follower) {
  SeatPlayer(0, players[0], "alice");
  SeatPlayer(1, players[1], "bob");
  SeatFollower(0, follower, "fred");
}

void serverfixture::ConnectPlayers(const udpclient& a, const udpclient& b) {
  Deliver(a, "CONNECT alice");
  Deliver(b, "CONNECT bob");
  ASSERT_EQ(2, s->PlayersJoined());
}

std::string Join(const std::vector<std::string>& texts) {
  std::string all;
  // Brackets keep the borders visible: "A" and "B C" give "[A] [B C] ", and no texts give an empty
  // string.
  for (const std::string& t : texts) all += "[" + t + "] ";
  return all;
}
