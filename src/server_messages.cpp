// Every message the server sends about the game, and the few sending patterns
// they all go through: a reader who wants to know who receives a message
// reads one line at its call site.
#include <cstdio>
#include <cstring>

#include "listing.h"
#include "net.h"
#include "server.h"
#include "ticks.h"

// ---------------------------------------------------------------------------
// Sending patterns

void server::SendToChannel(int channel, const char* text) { net::SendUDPpacket(sock, channel, text); }

void server::SendToPlayer(int p, const char* text) { SendToChannel(net::PlayerChannel(p), text); }

void server::SendToFollower(int j, const char* text) { SendToChannel(net::FollowerChannel(j), text); }

// Followers watch from player 0's side. When the rules send them several
// texts at once, each follower gets all of them before the next follower.
void server::SendToFollowers(std::initializer_list<const char*> texts) {
  if (Config.followers != 1) return;
  for (int j = 0; j < kFollowers; ++j) {
    if (followers[j].free) continue;
    for (const char* text : texts) SendToFollower(j, text);
  }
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

void server::FormatSides(const char* fact, char* own, char* enemy, size_t size) {
  snprintf(own, size, "YOUR%s", fact);
  snprintf(enemy, size, "ENEMY%s", fact);
}

void server::SendYourAndEnemy(int p, const char* fact) {
  char own[96], enemy[96];
  FormatSides(fact, own, enemy, sizeof own);
  SendPair(p, own, enemy);
}

void server::RawSendAll(const char* text) {
  SendToPlayer(0, text);
  SendToPlayer(1, text);
  SendToFollowers(text);
}

void server::ForBoth(void (server::*send)(int p)) {
  (this->*send)(0);
  (this->*send)(1);
}

void server::Reply(const request& r, const char* text) {
  bool seated = r.player != -1 || r.follower != -1;
  if (!seated && !strangerReplies.Allow(r.from, ticks::Now())) {
    ++repliesHeld;
    OpenSummary();
    return;
  }
  net::SendUDPpacket_unbound(sock, r.from, text);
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
  char fact[32];
  snprintf(fact, sizeof fact, "SCORE %d", players[i].score);
  SendYourAndEnemy(i, fact);
}

void server::SendLines(int i) {
  char fact[32];
  snprintf(fact, sizeof fact, "LINES %d", players[i].lines);
  SendYourAndEnemy(i, fact);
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
  // A sound for an event of the game ends with a newline; the followers' move
  // sounds ("PLAYSOUND 0" and "PLAYSOUND 1" from the play commands) do not.
  // Clients match both byte for byte, so each keeps its own form.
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
  char fact[80];
  snprintf(fact, sizeof fact, "BLOCK %d %d %d %d %d", i, piece->GetX(), piece->GetY(),
           piece->GetType(), piece->GetAngle());
  SendYourAndEnemy(player, fact);
}

// "BLOCKDELETED n": entry n of a player's pieces is empty.
void server::FormatDeleted(char* fact, size_t size, int entry) {
  snprintf(fact, size, "BLOCKDELETED %d", entry);
}

void server::DeletePlayersBlock(int player, int i) {
  players[player].DropPiece(i);
  char fact[32];
  FormatDeleted(fact, sizeof fact, i);
  SendYourAndEnemy(player, fact);
}

// Player i's view of both players' slots; followers get player 0's view.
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
  if (i == 0) SendToFollowers({own, enemy});
}

// The whole state, for a client that has just come in (and everyone else).
void server::SendEverything() {
  for (int i = 0; i < kPlayers; ++i) SendWithWatchers(i, "YOUARETWO");
  SendNicknames();
  ForBoth(&server::SendCanShoot);
  for (int i = 0; i < kPlayers; ++i)
    for (int j = 0; j < kPieces; ++j) {
      if (players[i].blocks[j] != nullptr) {
        SendUpdatedPlayersBlock(i, j);
        continue;
      }
      char fact[32];
      FormatDeleted(fact, sizeof fact, j);
      SendYourAndEnemy(i, fact);
    }
  SendUpdatedBlockmap();
  ForBoth(&server::SendWantNewgame);
  ForBoth(&server::SendTime);
  ForBoth(&server::SendPing);
  ForBoth(&server::SendLines);
  ForBoth(&server::SendScores);
  ForBoth(&server::SendUpdatedPlayersSlots);
  SendWin(winner);
}

// Each player learns the other's nickname; followers, watching from player
// 0's side, learn both.
void server::SendNicknames() {
  char enemy0[64], enemy1[64], own0[64];
  snprintf(enemy0, sizeof enemy0, "ENEMYNICK %s", players[1].GetNick());
  snprintf(enemy1, sizeof enemy1, "ENEMYNICK %s", players[0].GetNick());
  snprintf(own0, sizeof own0, "YOURNICK %s", players[0].GetNick());
  SendToPlayer(0, enemy0);
  SendToFollowers({enemy0, own0});
  SendToPlayer(1, enemy1);
}

void server::WriteAnnouncementFields(char* out, size_t size) const {
  listing::WriteFields(Config, PlayersJoined(), out, size);
}

void server::ContactMetaserver() {
  if (!metaresolved) return;
  char fields[listing::kFieldsCapacity];
  WriteAnnouncementFields(fields, sizeof fields);
  char text[7 + listing::kFieldsCapacity];
  snprintf(text, sizeof text, "LISTME %s", fields);
  net::SendUDPpacket_unbound(sock, metaaddress, text);
}
