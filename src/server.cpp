#include "server.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block.h"
#include "net.h"
#include "ticks.h"
#include "variable.h"

namespace {

const char* kDefaultMetaserver = "localhost";
const char* kMetaserverVariable = "TESSARIN_METASERVER";
const Uint32 kFirstAnnouncementDelay = 600000;
const Uint32 kAnnouncementPeriod = 60000;
const Uint32 kPingPeriod = 100;
const int kLaunchColumn = 5;
const int kMoveCost = 13;
const int kMoveAllowance = 49;
const int kNewGameRequestFrames = 500;
const int kLongestChat = 479;
const int kTieExtensionMinutes = 2;
const int kScoreTable[5] = {0, 100, 225, 375, 500};

int LaunchRow(int p) { return 24 * (1 - p); }

// Equal odds for the seven piece types: draws from the uneven top of the
// generator's range are thrown back.
Sint8 RandomType() {
  const int fairLimit = RAND_MAX - RAND_MAX % 7;
  int draw;
  do draw = rand();
  while (draw >= fairLimit);
  return static_cast<Sint8>(draw % 7 + 1);
}

bool SameAddress(const IPaddress& a, const IPaddress& b) {
  return a.host == b.host && a.port == b.port;
}

// Points for n rows credited to one player in one frame; beyond four rows each
// further row is worth a quarter of a four-row clear.
int PointsFor(int rows) {
  if (rows <= 4) return kScoreTable[rows];
  return kScoreTable[4] + 125 * (rows - 4);
}

bool IsDueBy(Uint32 now, Uint32 deadline) {
  // Signed difference, so that deadlines keep their pace across the wrap of
  // the 32-bit tick counter.
  return static_cast<Sint32>(now - deadline) >= 0;
}

}  // namespace

// Command keywords in the order the main loop offers a datagram to them.
struct command {
  const char* keyword;
  void (server::*handle)(const char* text, IPaddress from);
};

static const command kCommands[] = {
    {"PING", &server::HandlePing},
    {"CONNECT", &server::HandleConnect},
    {"FOLLOW", &server::HandleFollow},
    {"PONG", &server::HandlePong},
    {"CHAT", &server::HandleChat},
    {"NEWGAME", &server::HandleNewgame},
    {"WHOAMI", &server::HandleWhoami},
    {"SELECTIONLEFT", &server::HandleSelectionLeft},
    {"SELECTIONRIGHT", &server::HandleSelectionRight},
    {"LEFT", &server::HandleLeft},
    {"RIGHT", &server::HandleRight},
    {"ROTATE", &server::HandleRotate},
    {"SHOOT", &server::HandleShoot},
};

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
  printf("Started listening port %d.\n", Config.port);
  fflush(stdout);
  Begin();
  for (;;) Iterate();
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
}

void server::Iterate() {
  WaitForWork();
  if (ticks::Now() - lastping >= kPingPeriod) PingCycle();
  AnnounceWhenDue();
  tookDatagram = ReceiveOne();
  RunDueFrames();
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

namespace {
Uint32 MillisecondsUntil(Uint32 now, Uint32 deadline) {
  Sint32 left = static_cast<Sint32>(deadline - now);
  return left > 0 ? static_cast<Uint32>(left) : 0;
}
}  // namespace

// Every periodic duty of the loop names its next deadline here, and only while
// it has work to do, so that an empty server sleeps until somebody writes.
Uint32 server::MillisecondsToNextDuty() const {
  const Uint32 now = ticks::Now();
  Uint32 wait = kNoDeadline;
  auto consider = [&](Uint32 deadline) {
    Uint32 left = MillisecondsUntil(now, deadline);
    if (left < wait) wait = left;
  };
  if (AnyoneSeated()) consider(lastping + kPingPeriod);
  if (PlayersJoined() == 2) consider(nextupdate);
  // An announcement is due strictly after its moment.
  if (Config.contactmetaserver == 1 && metaresolved) consider(metaupdate + 1);
  return wait;
}

void server::AnnounceWhenDue() {
  if (Config.contactmetaserver != 1) return;
  // Strictly after the deadline; the deadline moves by a fixed step, so a
  // server that fell behind catches up one announcement per pass.
  if (static_cast<Sint32>(ticks::Now() - metaupdate) <= 0) return;
  metaupdate += kAnnouncementPeriod;
  ContactMetaserver();
}

bool server::ReceiveOne() {
  if (packet == nullptr || SDLNet_UDP_Recv(sock, packet) != 1) return false;
  Dispatch(packet->data, packet->len, packet->address);
  return true;
}

void server::Dispatch(const Uint8* data, int length, IPaddress from) {
  // The text ends at the first zero byte, and never beyond the datagram.
  size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  if (size > kPacketCapacity) size = kPacketCapacity;
  const void* zero = memchr(data, 0, size);
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const Uint8*>(zero) - data);
  memcpy(received, data, size);
  received[size] = '\0';
  for (const command& c : kCommands) {
    if (variable::str_splitcompare(received, 0, c.keyword)) {
      (this->*c.handle)(received, from);
      return;
    }
  }
}

void server::RunDueFrames() {
  if (PlayersJoined() != 2) return;
  while (IsDueBy(ticks::Now(), nextupdate)) {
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
// Slots

int server::FirstFreePlayerslot() const {
  for (int i = 0; i < kPlayers; ++i)
    if (players[i].free) return i;
  return -1;
}

int server::FirstFreeFollowerslot() const {
  for (int j = 0; j < kFollowers; ++j)
    if (followers[j].free) return j;
  return -1;
}

int server::RecognizePlayer(IPaddress address) const {
  for (int i = 0; i < kPlayers; ++i)
    if (!players[i].free && SameAddress(players[i].address, address)) return i;
  return -1;
}

int server::RecognizeFollower(IPaddress address) const {
  for (int j = 0; j < kFollowers; ++j)
    if (!followers[j].free && SameAddress(followers[j].address, address)) return j;
  return -1;
}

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
  if (length > 19) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(nick[i]);
    if (c < 33 || c > 122) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sending patterns

void server::SendToPlayer(int p, const char* text) { net::SendUDPpacket(sock, p, text); }

void server::SendToFollowers(const char* text) {
  if (Config.followers != 1) return;
  for (int j = 0; j < kFollowers; ++j)
    if (!followers[j].free) net::SendUDPpacket(sock, j + 2, text);
}

void server::SendWithWatchers(int p, const char* text) {
  SendToPlayer(p, text);
  if (p == 0) SendToFollowers(text);
}

void server::SendPair(int p, const char* own, const char* enemy) {
  SendToPlayer(p, own);
  SendToPlayer(1 - p, enemy);
  SendToFollowers(p == 0 ? own : enemy);
}

void server::RawSendAll(const char* text) {
  SendToPlayer(0, text);
  SendToPlayer(1, text);
  SendToFollowers(text);
}

// ---------------------------------------------------------------------------
// Board, score, result, clock and ping messages

void server::SendUpdatedBlockmap() {
  char text[9 + kBoardRows * kBoardColumns + 1];
  memcpy(text, "BLOCKMAP ", 9);
  for (int y = 0; y < kBoardRows; ++y)
    for (int x = 0; x < kBoardColumns; ++x)
      text[9 + kBoardColumns * y + x] = static_cast<char>('0' + blocks[y][x]);
  text[sizeof text - 1] = '\0';
  RawSendAll(text);
}

void server::SendScores(int i) {
  char own[32], enemy[32];
  snprintf(own, sizeof own, "YOURSCORE %d", players[i].score);
  snprintf(enemy, sizeof enemy, "ENEMYSCORE %d", players[i].score);
  SendPair(i, own, enemy);
}

void server::SendLines(int i) {
  char own[32], enemy[32];
  snprintf(own, sizeof own, "YOURLINES %d", players[i].lines);
  snprintf(enemy, sizeof enemy, "ENEMYLINES %d", players[i].lines);
  SendPair(i, own, enemy);
}

void server::SendWin(int i) {
  if (i < 0) return;
  SendPair(i, "YOUWON", "YOULOST");
}

void server::SendTime(int i) {
  char text[48];
  snprintf(text, sizeof text, "TIMELEFT %d %d", gametime, timestep);
  SendWithWatchers(i, text);
}

void server::SendPing(int i) {
  char text[48];
  snprintf(text, sizeof text, "PINGTIME %d %d", static_cast<int>(players[i].ping),
           static_cast<int>(players[1 - i].ping));
  SendWithWatchers(i, text);
}

// ---------------------------------------------------------------------------
// Player state messages

void server::SendEvent(int player, int event) {
  char text[32];
  snprintf(text, sizeof text, "PLAYSOUND %d\n", event);
  SendWithWatchers(player, text);
}

void server::SendCanShoot(int i) {
  if (players[i].shootwait <= 0) SendPair(i, "YOUCANSHOOT", "ENEMYCANSHOOT");
  else SendPair(i, "YOUNOSHOOT", "ENEMYNOSHOOT");
}

void server::SendWantNewgame(int i) {
  if (players[i].newgame > 0) SendPair(i, "YOUNEWGAME", "ENEMYNEWGAME");
  else SendPair(i, "YOUNONEWGAME", "ENEMYNONEWGAME");
}

void server::SendUpdatedPlayersBlock(int player, int i) {
  const tetrablock* piece = players[player].blocks[i];
  if (piece == nullptr) return;
  char own[80], enemy[80];
  snprintf(own, sizeof own, "YOURBLOCK %d %d %d %d %d", i, piece->GetX(), piece->GetY(),
           piece->GetType(), piece->GetAngle());
  snprintf(enemy, sizeof enemy, "ENEMYBLOCK %d %d %d %d %d", i, piece->GetX(), piece->GetY(),
           piece->GetType(), piece->GetAngle());
  SendPair(player, own, enemy);
}

// Tells everyone that entry i of the player's pieces is empty.
static void FormatDeleted(char* own, char* enemy, size_t size, int i) {
  snprintf(own, size, "YOURBLOCKDELETED %d", i);
  snprintf(enemy, size, "ENEMYBLOCKDELETED %d", i);
}

void server::DeletePlayersBlock(int player, int i) {
  players[player].DropPiece(i);
  char own[32], enemy[32];
  FormatDeleted(own, enemy, sizeof own, i);
  SendPair(player, own, enemy);
}

tetrablock* server::HeldPiece(int p) const {
  int held = players[p].controlling;
  if (held < 0 || held >= kPieces) return nullptr;
  return players[p].blocks[held];
}

void server::SendUpdatedPlayersSlots(int i) {
  char own[80], enemy[80];
  const splayer& me = players[i];
  const splayer& other = players[1 - i];
  const tetrablock* myHeld = HeldPiece(i);
  const tetrablock* otherHeld = HeldPiece(1 - i);
  snprintf(own, sizeof own, "YOURSLOTS %d %d %d %d %d %d %d", me.slot[0], me.slot[1], me.slot[2],
           me.slot[3], me.slot[4], me.GetSelection(), myHeld ? myHeld->GetType() : 0);
  snprintf(enemy, sizeof enemy, "ENEMYSLOTS %d %d %d %d %d %d %d", other.slot[0], other.slot[1],
           other.slot[2], other.slot[3], other.slot[4], other.GetSelection(),
           otherHeld ? otherHeld->GetType() : 0);
  SendToPlayer(i, own);
  SendToPlayer(i, enemy);
  if (i == 0) {
    SendToFollowers(own);
    SendToFollowers(enemy);
  }
}

void server::SendEverything() {
  for (int i = 0; i < kPlayers; ++i) SendWithWatchers(i, "YOUARETWO");
  char text[64];
  for (int i = 0; i < kPlayers; ++i) {
    snprintf(text, sizeof text, "ENEMYNICK %s", players[1 - i].GetNick());
    SendToPlayer(i, text);
    if (i == 0) {
      // Followers watch from player 0's side: the enemy is player 1.
      SendToFollowers(text);
      snprintf(text, sizeof text, "YOURNICK %s", players[0].GetNick());
      SendToFollowers(text);
    }
  }
  SendCanShoot(0);
  SendCanShoot(1);
  for (int i = 0; i < kPlayers; ++i)
    for (int j = 0; j < kPieces; ++j) {
      if (players[i].blocks[j] != nullptr) {
        SendUpdatedPlayersBlock(i, j);
        continue;
      }
      char own[32], enemy[32];
      FormatDeleted(own, enemy, sizeof own, j);
      SendPair(i, own, enemy);
    }
  SendUpdatedBlockmap();
  SendWantNewgame(0);
  SendWantNewgame(1);
  SendTime(0);
  SendTime(1);
  SendPing(0);
  SendPing(1);
  SendLines(0);
  SendLines(1);
  SendScores(0);
  SendScores(1);
  SendUpdatedPlayersSlots(0);
  SendUpdatedPlayersSlots(1);
  SendWin(winner);
}

void server::ContactMetaserver() {
  if (!metaresolved) return;
  char text[256];
  snprintf(text, sizeof text, "LISTME %d %d %d %d %d %c1.3.2%c%s%c", Config.dedicated,
           Config.lightning, Config.gametime, PlayersJoined(), Config.followers, 1, 1,
           Config.infoline, 1);
  net::SendUDPpacket_unbound(sock, metaaddress, text);
}

// ---------------------------------------------------------------------------
// Connections: "PING", "CONNECT", "FOLLOW", "PONG", the ping cycle, time-outs

void server::HandlePing(const char* /*text*/, IPaddress from) {
  net::SendUDPpacket_unbound(sock, from, "PONG");
}

void server::HandleConnect(const char* text, IPaddress from) {
  auto deny = [&](const char* reason) { net::SendUDPpacket_unbound(sock, from, reason); };
  if (RecognizePlayer(from) != -1 || RecognizeFollower(from) != -1)
    return deny("CONNECTIONDENIED Already logged in.");
  int p = FirstFreePlayerslot();
  if (p == -1) return deny("CONNECTIONDENIED We're full");
  variable::text nick = variable::str_split(text, ' ', 1);
  if (!nick) return deny("CONNECTIONDENIED Please enter a nickname");
  if (!CheckNickname(nick.get())) return deny("CONNECTIONDENIED Bad nickname");
  if (NicknameInUse(nick.get())) return deny("CONNECTIONDENIED Nickname in use!");

  splayer& player = players[p];
  player.free = false;
  player.SetNick(nick.get());
  player.pinged();
  player.address = from;
  SDLNet_UDP_Bind(sock, p, &from);
  SendToPlayer(p, "CONNECTIONACCEPTED");
  if (PlayersJoined() == 2) {
    nextupdate = ticks::Now();
    SendEverything();
  } else {
    SendToPlayer(p, "YOUAREALONE");
  }
  if (Config.contactmetaserver == 1) ContactMetaserver();
}

void server::HandleFollow(const char* text, IPaddress from) {
  auto deny = [&](const char* reason) { net::SendUDPpacket_unbound(sock, from, reason); };
  if (Config.followers != 1) return deny("CONNECTIONDENIED No followers!");
  if (RecognizePlayer(from) != -1 || RecognizeFollower(from) != -1)
    return deny("CONNECTIONDENIED Already logged in.");
  if (PlayersJoined() != 2) return deny("CONNECTIONDENIED Not enough players to follow!");
  int f = FirstFreeFollowerslot();
  if (f == -1) return deny("CONNECTIONDENIED We're full");
  variable::text nick = variable::str_split(text, ' ', 1);
  if (!nick) return deny("CONNECTIONDENIED Please enter a nickname");
  if (!CheckNickname(nick.get())) return deny("CONNECTIONDENIED Illegal nickname");
  if (NicknameInUse(nick.get())) return deny("CONNECTIONDENIED Nickname in use!");

  follower& watcher = followers[f];
  watcher.SetNick(nick.get());
  watcher.free = false;
  watcher.pinged();
  watcher.address = from;
  SDLNet_UDP_Bind(sock, f + 2, &from);
  SendToPlayer(f + 2, "CONNECTIONACCEPTED");
  nextupdate = ticks::Now();
  SendEverything();
  char line[64];
  snprintf(line, sizeof line, "CHAT Join: %s", watcher.GetNick());
  RawSendAll(line);
}

bool server::NicknameInUse(const char* nick) const {
  for (const splayer& p : players)
    if (!p.free && strcmp(p.GetNick(), nick) == 0) return true;
  for (const follower& f : followers)
    if (!f.free && strcmp(f.GetNick(), nick) == 0) return true;
  return false;
}

void server::HandlePong(const char* text, IPaddress from) {
  int p = RecognizePlayer(from);
  if (p != -1) {
    int k = variable::str_splitgetint(text, ' ', 1);
    // Each ping number the answer lags behind counts as one 100 ms cycle.
    Uint32 lag = static_cast<Uint32>(pingnumber) - static_cast<Uint32>(k);
    players[p].ping = (ticks::Now() - lastping) + kPingPeriod * lag;
    players[p].pinged();
    return;
  }
  if (Config.followers != 1) return;
  int f = RecognizeFollower(from);
  if (f != -1) followers[f].pinged();
}

void server::PingCycle() {
  // Wraps instead of overflowing after years of uptime.
  pingnumber = static_cast<int>((static_cast<Uint32>(pingnumber) + 1) & INT_MAX);
  char text[32];
  snprintf(text, sizeof text, "PING %d", pingnumber);
  for (int i = 0; i < kPlayers; ++i)
    if (!players[i].free) SendToPlayer(i, text);
  SendToFollowers(text);
  Uint32 now = ticks::Now();
  lastping = now;
  for (int i = 0; i < kPlayers; ++i)
    if (!players[i].free && now - players[i].lastping() >= static_cast<Uint32>(Config.timeout))
      DropPlayer(i);
  if (Config.followers != 1) return;
  for (int j = 0; j < kFollowers; ++j)
    if (!followers[j].free && now - followers[j].lastping() >= static_cast<Uint32>(Config.timeout))
      DropFollower(j);
}

void server::DropPlayer(int i) {
  players[i].free = true;
  SDLNet_UDP_Unbind(sock, i);
  if (!players[1 - i].free) {
    // The game waits, untouched, for a new opponent.
    SendToPlayer(1 - i, "YOUAREALONE");
    SendToFollowers("YOUAREALONE");
  } else {
    SendToFollowers("YOUARENONE");
    NewGame();
  }
  if (Config.contactmetaserver == 1) ContactMetaserver();
}

void server::DropFollower(int j) {
  followers[j].free = true;
  SDLNet_UDP_Unbind(sock, j + 2);
  char line[64];
  snprintf(line, sizeof line, "CHAT Quit: %s", followers[j].GetNick());
  RawSendAll(line);
}

// ---------------------------------------------------------------------------
// Chat, identity and new-game requests

void server::HandleChat(const char* text, IPaddress from) {
  if (PlayersJoined() != 2) return;
  const char* format = nullptr;
  const char* nick = nullptr;
  int p = RecognizePlayer(from);
  int f = Config.followers == 1 && p == -1 ? RecognizeFollower(from) : -1;
  if (p != -1) {
    format = "CHAT <%s> %s";  // angle brackets: a player speaks
    nick = players[p].GetNick();
  } else if (f != -1) {
    format = "CHAT (%s) %s";  // parentheses: a follower speaks
    nick = followers[f].GetNick();
  } else {
    return;
  }
  variable::text said = variable::str_fullsplit(text, ' ', 1);
  if (!said || strlen(said.get()) > kLongestChat) return;
  // 20 + 479 characters and the frame fit in 512 bytes; the text is only ever
  // an argument, never the format.
  char line[512];
  snprintf(line, sizeof line, format, nick, said.get());
  RawSendAll(line);
}

void server::HandleWhoami(const char* /*text*/, IPaddress from) {
  int p = RecognizePlayer(from);
  if (p == -1) return;
  char text[16];
  snprintf(text, sizeof text, "YOUARE %d", p);
  SendToPlayer(p, text);
}

void server::HandleNewgame(const char* /*text*/, IPaddress from) {
  if (PlayersJoined() != 2) return;
  int p = RecognizePlayer(from);
  if (p == -1) return;
  // Requests add up, but never past the largest int.
  int& request = players[p].newgame;
  request = request > INT_MAX - kNewGameRequestFrames ? INT_MAX : request + kNewGameRequestFrames;
  SendPair(p, "YOUNEWGAME", "ENEMYNEWGAME");
}

// ---------------------------------------------------------------------------
// Player commands: selection, sideways moves, rotation, shot

int server::PlayerWhoMayPlay(IPaddress from) const {
  if (winner != -1 || PlayersJoined() != 2) return -1;
  return RecognizePlayer(from);
}

void server::PushInsideWalls(tetrablock* piece) {
  int x = piece->GetX();
  int y = piece->GetY();
  while (piece->CollideHorizontalWalls(x, y) == 1) ++x;
  while (piece->CollideHorizontalWalls(x, y) == 2) --x;
  piece->SetX(x);
}

int server::LowestEmptyEntry(int p) const {
  for (int j = 0; j < kPieces; ++j)
    if (players[p].blocks[j] == nullptr) return j;
  return -1;
}

void server::HandleSelectionLeft(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p != -1) Select(p, -1);
}

void server::HandleSelectionRight(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p != -1) Select(p, +1);
}

void server::Select(int p, int direction) {
  splayer& player = players[p];
  int x = kLaunchColumn, y = LaunchRow(p), angle = 1, target = -1;
  if (tetrablock* held = HeldPiece(p)) {
    // The held piece goes back into its slot; its successor takes its place.
    x = held->GetX();
    y = held->GetY();
    angle = held->GetAngle();
    player.slot[player.GetSelection()] = static_cast<Sint8>(held->GetType());
    target = player.controlling;
    DeletePlayersBlock(p, target);
    player.controlling = -1;
  }
  // Four neighbours in turn, then the starting slot itself.
  int selection = player.GetSelection();
  for (int step = 0; step < 6; ++step) {
    selection = (selection + direction + kSlots) % kSlots;
    if (player.slot[selection] > 0) {
      player.SetSelection(selection);
      break;
    }
  }
  if (target == -1) target = LowestEmptyEntry(p);
  if (target == -1) return;  // five pieces in flight: nothing to hold
  int type = player.slot[player.GetSelection()];
  if (type == 0) return;
  MakeHeldPiece(p, target, type, x, y, angle);
  SendUpdatedPlayersBlock(p, target);
  SendUpdatedPlayersSlots(p);
  SendUpdatedPlayersSlots(1 - p);
  SendToFollowers("PLAYSOUND 0");
}

void server::MakeHeldPiece(int p, int entry, int type, int x, int y, int angle) {
  tetrablock* piece = new tetrablock(x, y, type, &blocks[0][0]);
  piece->SetAngle(angle);
  PushInsideWalls(piece);
  players[p].blocks[entry] = piece;
  players[p].controlling = entry;
}

void server::HandleLeft(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p != -1) Slide(p, -1);
}

void server::HandleRight(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p != -1) Slide(p, +1);
}

void server::Slide(int p, int direction) {
  tetrablock* held = HeldPiece(p);
  if (held == nullptr) return;
  splayer& player = players[p];
  if (player.movedelay > kMoveAllowance) return;
  // Charged before the wall test: pushing against a wall costs a move too.
  player.movedelay += kMoveCost;
  int x = held->GetX() + direction;
  if (held->CollideHorizontalWalls(x, held->GetY()) != 0) return;
  held->SetX(x);
  SendUpdatedPlayersBlock(p, player.controlling);
  SendToFollowers("PLAYSOUND 0");
}

void server::HandleRotate(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p == -1) return;
  tetrablock* held = HeldPiece(p);
  if (held == nullptr) return;
  held->SetAngle((held->GetAngle() + 1) % 4);
  PushInsideWalls(held);
  SendUpdatedPlayersBlock(p, players[p].controlling);
  SendToFollowers("PLAYSOUND 1");
}

void server::HandleShoot(const char* /*text*/, IPaddress from) {
  int p = PlayerWhoMayPlay(from);
  if (p == -1) return;
  splayer& player = players[p];
  tetrablock* held = HeldPiece(p);
  if (held == nullptr || player.shootwait > 0) return;
  SendEvent(p, 0);
  SendEvent(1 - p, 1);
  held->SetSpeed(Config.droptime, 2 * p - 1);
  player.controlling = -1;
  player.slot[player.GetSelection()] = 0;
  SendUpdatedPlayersSlots(0);
  SendUpdatedPlayersSlots(1);
  SendPair(p, "YOUNOSHOOT", "ENEMYNOSHOOT");
  player.shootwait = Config.shootwait;
  noshoot = 0;
}

// ---------------------------------------------------------------------------
// The course of a game

int server::Min2Frame(unsigned min) {
  // Wraps like the 32-bit arithmetic it stands for: -1 minute is -6000 frames.
  return static_cast<int>(min * 6000u);
}

void server::NewGame() {
  memset(blocks, 0, sizeof blocks);
  for (splayer& player : players)
    for (int j = 0; j < kPieces; ++j) player.DropPiece(j);
  newblocktime = Config.newblocktime;
  gametime = Min2Frame(static_cast<unsigned>(Config.gametime));
  timestep = 1;
  winner = -1;
  noshoot = 0;
  pingtimetimer = Config.pingtimerate;
  timeupdate = Config.timeupdaterate;
  for (int p = 0; p < kPlayers; ++p) {
    splayer& player = players[p];
    for (Sint8& s : player.slot) s = RandomType();
    // The first held piece of a game stands at angle 0.
    player.blocks[0] = new tetrablock(kLaunchColumn, LaunchRow(p), player.slot[0], &blocks[0][0]);
    player.controlling = 0;
    player.movedelay = 0;
    player.newgame = 0;
    player.shootwait = 0;
    player.score = 0;
    player.lines = 0;
    player.SetSelection(0);
    if (!player.free) SendToPlayer(p, "NEWGAME");
  }
  SendToFollowers("NEWGAME");
}

// One simulation frame of 10 ms, its steps in the order of the game's rules.
void server::Frame() {
  ResolveNewGameRequests();
  if (winner != -1) return;  // a decided game stands still
  RunGameClock();
  ReportTimeLeft();
  ReportPingTimes();
  CountDownMoveAllowance();
  CountDownShotWait();
  RefillSlotsWhenDue();
  BuildCollisionMap();
  MovePieces();
  bool rowsRemoved = RemoveFullRows();
  CheckWinner();
  if (rowsRemoved) SendUpdatedBlockmap();
}

void server::ResolveNewGameRequests() {
  for (int p = 0; p < kPlayers; ++p) {
    int& request = players[p].newgame;
    if (request <= 0) continue;
    if (request == 1) SendPair(p, "YOUNONEWGAME", "ENEMYNONEWGAME");
    --request;
  }
  if (players[0].newgame <= 0 || players[1].newgame <= 0) return;
  NewGame();
  SendUpdatedPlayersBlock(0, 0);
  SendUpdatedPlayersBlock(1, 0);
  SendUpdatedPlayersSlots(0);
  SendUpdatedPlayersSlots(1);
}

void server::DeclareWinner(int p) {
  winner = p;
  SendWin(p);
}

void server::RunGameClock() {
  ++noshoot;
  // Nobody has shot for a while: the clock runs many times faster.
  timestep = noshoot >= Config.noshoottime ? Config.noshootboost : 1;
  gametime -= timestep;
  if (gametime > 0) return;
  if (players[0].score > players[1].score) {
    DeclareWinner(0);
  } else if (players[1].score > players[0].score) {
    DeclareWinner(1);
  } else {
    gametime += Min2Frame(kTieExtensionMinutes);
    noshoot = 0;
  }
}

void server::ReportTimeLeft() {
  if (timeupdate != 0) {
    --timeupdate;
    return;
  }
  timeupdate = Config.timeupdaterate;
  SendTime(0);
  SendTime(1);
}

void server::ReportPingTimes() {
  if (pingtimetimer != 0) {
    --pingtimetimer;
    return;
  }
  pingtimetimer = Config.pingtimerate;
  SendPing(0);
  SendPing(1);
}

void server::CountDownMoveAllowance() {
  for (splayer& player : players)
    if (player.movedelay > 0) --player.movedelay;
}

void server::CountDownShotWait() {
  for (int p = 0; p < kPlayers; ++p) {
    int& wait = players[p].shootwait;
    if (wait < 0) continue;
    --wait;
    if (wait == 0) SendPair(p, "YOUCANSHOOT", "ENEMYCANSHOOT");
  }
}

void server::RefillSlotsWhenDue() {
  --newblocktime;
  if (newblocktime > 0) return;
  newblocktime = Config.newblocktime;
  RefillOneSlot(0);
  RefillOneSlot(1);
  SendUpdatedPlayersSlots(0);
  SendUpdatedPlayersSlots(1);
}

void server::RefillOneSlot(int p) {
  splayer& player = players[p];
  static const int kRefillOrder[kSlots] = {1, 2, 3, 4, 0};
  for (int s : kRefillOrder) {
    if (player.slot[s] != 0) continue;
    player.slot[s] = RandomType();
    // An empty selected slot means its piece was shot: hold the new one.
    if (s == player.GetSelection()) {
      int entry = LowestEmptyEntry(p);
      if (entry == -1) return;
      MakeHeldPiece(p, entry, player.slot[s], kLaunchColumn, LaunchRow(p), 1);
      SendUpdatedPlayersBlock(p, entry);
    }
    return;
  }
}

void server::BuildCollisionMap() {
  for (int y = 0; y < kBoardRows; ++y)
    for (int x = 0; x < kBoardColumns; ++x) cmap[y][x] = blocks[y][x] > 0 ? 3 : 0;
}

void server::MovePieces() {
  for (int p = 0; p < kPlayers; ++p)
    for (int j = 0; j < kPieces; ++j) {
      tetrablock* piece = players[p].blocks[j];
      if (piece == nullptr || !piece->Launched()) continue;
      if (--piece->droptimer >= 0) continue;
      piece->droptimer += piece->dropspeed;
      int row = piece->GetY() + piece->dropdirection;
      if (piece->CollideBlocks(piece->GetX(), row)) {
        SettleAgainstBoard(p, j);
        continue;
      }
      int k = FindMeeting(p, piece, row);
      if (k != -1) {
        SettleMeeting(p, j, k);
        continue;
      }
      piece->SetY(row);
      SendUpdatedPlayersBlock(p, j);
    }
}

void server::SettleAgainstBoard(int p, int entry) {
  tetrablock* piece = players[p].blocks[entry];
  piece->Fossilize();
  piece->Fossilize(&cmap[0][0], p + 1);
  players[p].DropPiece(entry);
  SendUpdatedBlockmap();
  char own[32], enemy[32];
  FormatDeleted(own, enemy, sizeof own, entry);
  SendPair(p, own, enemy);
}

// The first piece of the opponent (held or launched) that a filled cell of
// `piece` would meet at `row`; -1 when none.
int server::FindMeeting(int p, const tetrablock* piece, int row) const {
  for (int k = 0; k < kPieces; ++k) {
    const tetrablock* other = players[1 - p].blocks[k];
    if (other == nullptr) continue;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        if (!Block.IsNonzero(piece->GetType() - 1, piece->GetAngle(), c, r)) continue;
        int c2 = piece->GetX() + c - other->GetX();
        int r2 = row + r - other->GetY();
        if (c2 < 0 || c2 > 3 || r2 < 0 || r2 > 3) continue;
        if (Block.IsNonzero(other->GetType() - 1, other->GetAngle(), c2, r2)) return k;
      }
  }
  return -1;
}

void server::SettleMeeting(int p, int entry, int k) {
  int q = 1 - p;
  tetrablock* piece = players[p].blocks[entry];
  tetrablock* other = players[q].blocks[k];
  piece->Fossilize();
  other->Fossilize();
  piece->Fossilize(&cmap[0][0], p + 1);
  other->Fossilize(&cmap[0][0], q + 1);
  SendUpdatedBlockmap();
  // A struck held piece leaves `controlling` naming an empty entry.
  players[p].DropPiece(entry);
  players[q].DropPiece(k);
  char mine[32], theirs[32], enemyMine[32], enemyTheirs[32];
  FormatDeleted(mine, enemyMine, sizeof mine, entry);
  FormatDeleted(theirs, enemyTheirs, sizeof theirs, k);
  SendToPlayer(p, mine);
  SendToPlayer(p, enemyTheirs);
  SendToPlayer(q, theirs);
  SendToPlayer(q, enemyMine);
  // Followers get what player 0 got.
  SendToFollowers(p == 0 ? mine : theirs);
  SendToFollowers(p == 0 ? enemyTheirs : enemyMine);
}

// ---------------------------------------------------------------------------
// Full rows, lightning and scoring

namespace {

bool RowFull(const Sint8 row[kBoardColumns]) {
  for (int x = 0; x < kBoardColumns; ++x)
    if (row[x] <= 0) return false;
  return true;
}

int CountMarks(const Sint8 row[kBoardColumns], int mark) {
  int count = 0;
  for (int x = 0; x < kBoardColumns; ++x)
    if (row[x] == mark) ++count;
  return count;
}

}  // namespace

// Removes row `row` of the board and the collision map: the rows on the
// credited player's side close up by one towards it, and the row left behind
// at the far end of that side (26 or 1) becomes empty. Rows 0 and 27 only
// change when they are the full row themselves.
void server::CloseUpRow(int row, int direction) {
  int farEnd = direction > 0 ? kBoardRows - 2 : 1;
  int emptied = row;
  for (int r = row + direction; r >= 1 && r <= kBoardRows - 2; r += direction) {
    memcpy(blocks[r - direction], blocks[r], sizeof blocks[r]);
    memcpy(cmap[r - direction], cmap[r], sizeof cmap[r]);
    emptied = farEnd;
  }
  memset(blocks[emptied], 0, sizeof blocks[emptied]);
  memset(cmap[emptied], 0, sizeof cmap[emptied]);
}

bool server::RemoveFullRows() {
  int credited[kPlayers] = {0, 0};
  bool found = false;
  for (int y = 0; y < kBoardRows;) {
    if (!RowFull(cmap[y])) {
      ++y;
      continue;
    }
    found = true;
    int byPlayer0 = CountMarks(cmap[y], 1);
    int byPlayer1 = CountMarks(cmap[y], 2);
    int direction;
    if (byPlayer1 > byPlayer0) {
      ++credited[1];
      direction = -1;
    } else {
      ++credited[0];
      // A tie stays with player 0, but either side may close up.
      direction = byPlayer0 == byPlayer1 && rand() % 2 == 0 ? -1 : +1;
    }
    CloseUpRow(y, direction);
    // Row y now holds the row that moved into it: look at it again.
  }
  if (Config.lightning == 1 && credited[0] != credited[1]) Lightning(credited[0] - credited[1]);
  if (credited[0] > 0 || credited[1] > 0) {
    for (int p = 0; p < kPlayers; ++p) {
      players[p].score += PointsFor(credited[p]);
      players[p].lines += credited[p];
    }
    SendScores(0);
    SendScores(1);
    SendLines(0);
    SendLines(1);
  }
  return found;
}

// The player credited more rows pushes the board, and every piece in flight,
// `diff` rows towards the opponent (positive: towards row 0).
void server::Lightning(int diff) {
  for (int step = 0; step < abs(diff); ++step) {
    if (diff > 0) memmove(blocks[0], blocks[1], sizeof blocks[0] * (kBoardRows - 1));
    else memmove(blocks[1], blocks[0], sizeof blocks[0] * (kBoardRows - 1));
  }
  for (int p = 0; p < kPlayers; ++p)
    for (int j = 0; j < kPieces; ++j) {
      tetrablock* piece = players[p].blocks[j];
      if (piece == nullptr || j == players[p].controlling) continue;
      int row = piece->GetY() - diff;
      if (row <= 1) row = 2;
      if (row > 22) row = 22;
      piece->SetY(row);
    }
}

// ---------------------------------------------------------------------------
// Winner

namespace {

bool AnySettled(const Sint8 map[kBoardRows][kBoardColumns], int firstRow, int lastRow) {
  for (int y = firstRow; y <= lastRow; ++y)
    for (int x = 0; x < kBoardColumns; ++x)
      if (map[y][x] != 0) return true;
  return false;
}

}  // namespace

void server::CheckWinner() {
  // A settled cell in a player's home rows loses the game for that player.
  if (winner == -1 && AnySettled(cmap, 0, 3)) DeclareWinner(0);
  if (winner == -1 && AnySettled(cmap, 24, 27)) DeclareWinner(1);
  // A piece that comes near enough to the opponent's end wins; every such
  // piece declares it again, and the last one stands.
  for (int j = 0; j < kPieces; ++j) {
    const tetrablock* piece = players[0].blocks[j];
    if (piece != nullptr && piece->GetMinY() <= 4) DeclareWinner(0);
  }
  for (int j = 0; j < kPieces; ++j) {
    const tetrablock* piece = players[1].blocks[j];
    if (piece != nullptr && piece->GetMaxY() > 23) DeclareWinner(1);
  }
}
