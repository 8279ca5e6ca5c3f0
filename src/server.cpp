// Start-up, the main loop and its deadlines, the dispatch of datagrams to
// their handlers, and the slots.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net.h"
#include "ticks.h"
#include "variable.h"

namespace {

const char* kDefaultMetaserver = "localhost";
const char* kMetaserverVariable = "TESSARIN_METASERVER";
const Uint32 kFirstAnnouncementDelay = 600000;
const Uint32 kAnnouncementPeriod = 60000;

bool SameAddress(const IPaddress& a, const IPaddress& b) {
  return a.host == b.host && a.port == b.port;
}

// The taken slot of `slots` whose client sends from `address`, or -1.
template <typename Slot, int N>
int FindTaken(const Slot (&slots)[N], IPaddress address) {
  for (int i = 0; i < N; ++i)
    if (!slots[i].free && SameAddress(slots[i].address, address)) return i;
  return -1;
}

template <typename Slot, int N>
int FirstFree(const Slot (&slots)[N]) {
  for (int i = 0; i < N; ++i)
    if (slots[i].free) return i;
  return -1;
}

}  // namespace

const server::command server::kCommands[] = {
    {"PING", sender_rule::anyone, &server::HandlePing},
    {"LISTCHALLENGE", sender_rule::anyone, &server::HandleListChallenge},
    {"CONNECT", sender_rule::anyone, &server::HandleConnect},
    {"FOLLOW", sender_rule::anyone, &server::HandleFollow},
    {"PONG", sender_rule::seated, &server::HandlePong},
    {"CHAT", sender_rule::seatedWhileTwo, &server::HandleChat},
    {"NEWGAME", sender_rule::playerWhileTwo, &server::HandleNewgame},
    {"WHOAMI", sender_rule::player, &server::HandleWhoami},
    {"SELECTIONLEFT", sender_rule::playerWhilePlay, &server::HandleSelectionLeft},
    {"SELECTIONRIGHT", sender_rule::playerWhilePlay, &server::HandleSelectionRight},
    {"LEFT", sender_rule::playerWhilePlay, &server::HandleLeft},
    {"RIGHT", sender_rule::playerWhilePlay, &server::HandleRight},
    {"ROTATE", sender_rule::playerWhilePlay, &server::HandleRotate},
    {"SHOOT", sender_rule::playerWhilePlay, &server::HandleShoot},
};

const int server::kCommandCount = sizeof kCommands / sizeof kCommands[0];

server::server() {
  memset(&metaaddress, 0, sizeof metaaddress);
  memset(blocks, 0, sizeof blocks);
  memset(cmap, 0, sizeof cmap);
  received[0] = '\0';
}

server::~server() {
  if (socketSet != nullptr) SDLNet_FreeSocketSet(socketSet);
  if (packet != nullptr) SDLNet_FreePacket(packet);
  if (sock != nullptr) SDLNet_UDP_Close(sock);
}

// ---------------------------------------------------------------------------
// Start-up and the main loop

void server::serve(const char* filename) {
  Config.load(filename);
  if (!OpenSocket()) {
    fputs("Couldn't open socket! Port perhaps in use!\n", stdout);
    exit(1);
  }
  // With port 0 the system picks the port: say which, or nobody can reach us.
  ownPort = BoundPort();
  printf("Started listening port %d.\n", ownPort);
  fflush(stdout);
  Begin();
  while (!finished && stopSignal == 0) Iterate();
  End();
}

bool server::OpenSocket() {
  sock = SDLNet_UDP_Open(static_cast<Uint16>(Config.port & 0xFFFF));
  return sock != nullptr;
}

int server::BoundPort() const {
  IPaddress* own = SDLNet_UDP_GetPeerAddress(sock, -1);
  return own != nullptr ? SDLNet_Read16(&own->port) : -1;
}

void server::Begin() {
  events.Configure();
  packet = SDLNet_AllocPacket(kPacketCapacity);
  socketSet = SDLNet_AllocSocketSet(1);
  if (socketSet != nullptr) SDLNet_UDP_AddSocket(socketSet, sock);
  if (Config.contactmetaserver == 1) {
    ResolveMetaserver();
    ContactMetaserver();
  }
  Uint32 now = ticks::Now();
  lastping = now;
  nextupdate = now;
  metaupdate = now + kFirstAnnouncementDelay;
  physframetime = 10;
  pingnumber = 0;
  NewGame();
  events.Write("new game: start-up");
  StartSupervision();
}

void server::Iterate() {
  WaitForWork();
  PingWhenDue();
  AnnounceWhenDue();
  tookDatagram = ReceiveOne();
  RunDueFrames();
  // Last, so that the status tells what this pass made of the game.
  SuperviseWhenDue();
  SummarizeRefusalsWhenDue();
}

void server::WaitForWork() {
  // After a datagram, the next may already be queued: take it without waiting,
  // so that a burst is read at the pace of the handlers, not of a timer.
  if (tookDatagram) return;
  if (socketSet == nullptr) {  // no memory for the set: poll at a gentle pace
    SDL_Delay(1);
    return;
  }
  waitForSockets(socketSet, MillisecondsToNextDuty());
}

// Every periodic duty of the loop names its next deadline here, and only while
// it has work to do, so that an empty server sleeps until somebody writes.
Uint32 server::MillisecondsToNextDuty() const {
  const Uint32 now = ticks::Now();
  Uint32 wait = kNoDeadline;
  auto consider = [&](Uint32 deadline) {
    Uint32 left = ticks::Until(now, deadline);
    if (left < wait) wait = left;
  };
  if (AnyoneSeated()) consider(lastping + kPingPeriod);
  if (PlayersJoined() == 2) consider(nextupdate);
  if (Config.contactmetaserver == 1 && metaresolved) consider(metaupdate + 1);  // see AnnounceWhenDue
  for (const std::unique_ptr<supervisor>& watcher : supervisors) {
    Uint32 at = 0;
    if (watcher && watcher->NextDeadline(&at)) consider(at);
  }
  if (StatusMayChange()) consider(statusCheckedAt + kStatusPeriod);
  if (summaryOpen) consider(summaryOpenedAt + kSummaryPeriod);
  return wait;
}

void server::PingWhenDue() {
  // Measured as time passed since the last cycle rather than as a deadline:
  // a server nobody wrote to for weeks may be further past its last cycle
  // than a deadline can be ordered, and must still ping when someone comes.
  if (ticks::Since(ticks::Now(), lastping) < kPingPeriod) return;
  PingCycle();
}

void server::AnnounceWhenDue() {
  if (Config.contactmetaserver != 1) return;
  // Strictly after its moment: at metaupdate itself nothing is sent yet, so
  // the announcement falls due one millisecond later. The moment moves by a
  // fixed step, so a server that fell behind catches up one announcement per
  // pass.
  if (!ticks::IsDue(ticks::Now(), metaupdate + 1)) return;
  metaupdate += kAnnouncementPeriod;
  ContactMetaserver();
}

bool server::ReceiveOne() {
  if (packet == nullptr || SDLNet_UDP_Recv(sock, packet) != 1) return false;
  Dispatch(packet->data, packet->len, packet->address);
  return true;
}

void server::RunDueFrames() {
  if (PlayersJoined() != 2) return;
  while (ticks::IsDue(ticks::Now(), nextupdate)) {
    nextupdate += physframetime;
    Frame();
  }
}

void server::ResolveMetaserver() {
  // Operators (and tests) may point the server at another metaserver with
  // "host" or "host:port".
  char host[256];
  int port = kMetaserverPort;
  const char* setting = getenv(kMetaserverVariable);
  snprintf(host, sizeof host, "%s", setting != nullptr && *setting != '\0' ? setting : kDefaultMetaserver);
  char* colon = strchr(host, ':');
  if (colon != nullptr) {
    *colon = '\0';
    port = variable::Str2Int(colon + 1, 0);
  }
  // An unresolved name leaves the broadcast address behind, and the socket may
  // broadcast: rather than announce to the whole network, announce nothing.
  metaresolved = port > 0 && port <= 65535 &&
                 SDLNet_ResolveHost(&metaaddress, host, static_cast<Uint16>(port)) == 0 &&
                 metaaddress.host != INADDR_NONE;
}

// ---------------------------------------------------------------------------
// Dispatch

void server::Dispatch(const Uint8* data, int length, IPaddress from) {
  // The text ends at the first zero byte, and never beyond the datagram.
  size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  if (size > kPacketCapacity) size = kPacketCapacity;
  const int datagramBytes = static_cast<int>(size);
  const void* zero = memchr(data, 0, size);
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const Uint8*>(zero) - data);
  memcpy(received, data, size);
  received[size] = '\0';
  for (const command& c : kCommands) {
    if (!variable::str_splitcompare(received, 0, c.keyword)) continue;
    request r = Identify(received, datagramBytes, from);
    if (MaySend(c.mayUse, r)) (this->*c.handle)(r);
    return;
  }
}

request server::Identify(const char* text, int length, IPaddress from) const {
  return request{text, length, from, RecognizePlayer(from), RecognizeFollower(from)};
}

bool server::MaySend(sender_rule rule, const request& r) const {
  const bool player = r.player != -1;
  const bool seated = player || (r.follower != -1 && Config.followers == 1);
  const bool two = PlayersJoined() == 2;
  switch (rule) {
    case sender_rule::anyone:
      return true;
    case sender_rule::seated:
      return seated;
    case sender_rule::seatedWhileTwo:
      return seated && two;
    case sender_rule::player:
      return player;
    case sender_rule::playerWhileTwo:
      return player && two;
    case sender_rule::playerWhilePlay:
      return player && two && winner == -1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Slots

int server::FirstFreePlayerslot() const { return FirstFree(players); }

int server::FirstFreeFollowerslot() const { return FirstFree(followers); }

int server::RecognizePlayer(IPaddress address) const { return FindTaken(players, address); }

int server::RecognizeFollower(IPaddress address) const { return FindTaken(followers, address); }

int server::PlayersJoined() const {
  int joined = 0;
  for (const splayer& p : players)
    if (!p.free) ++joined;
  return joined;
}

bool server::AnyoneSeated() const {
  if (PlayersJoined() > 0) return true;
  for (const follower& f : followers)
    if (!f.free) return true;
  return false;
}

bool server::CheckNickname(const char* nick) const {
  size_t length = strlen(nick);
  if (length > kLongestNickname) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(nick[i]);
    if (c < kLowestNickCharacter || c > kHighestNickCharacter) return false;
  }
  return true;
}

void server::SeatPlayer(int p, const char* nick, IPaddress address) {
  splayer& player = players[p];
  player.free = false;
  player.SetNick(nick);
  player.pinged();
  player.address = address;
  SDLNet_UDP_Bind(sock, net::PlayerChannel(p), &address);
}

void server::SeatFollower(int j, const char* nick, IPaddress address) {
  follower& watcher = followers[j];
  watcher.free = false;
  watcher.SetNick(nick);
  watcher.pinged();
  watcher.address = address;
  SDLNet_UDP_Bind(sock, net::FollowerChannel(j), &address);
}
