// Connections: "PING" from anyone, the metaserver's "LISTCHALLENGE",
// "CONNECT" and "FOLLOW" through one admission path, "PONG", the ping cycle
// and the time-outs that free a slot.
#include <climits>
#include <cstdio>
#include <cstring>

#include "listing.h"
#include "net.h"
#include "server.h"
#include "ticks.h"
#include "variable.h"

namespace {

// The metaserver lists a server while it answers its challenges (and, where
// it also lists servers that cannot answer one, while it answers its PINGs),
// and delists one that misses them for a while: a flood of forged datagrams
// that spends the answers to strangers must not make this server miss them.
// So the metaserver's challenges and PINGs are answered outside that bound.
// Only its host counts (it asks from ports of its own choosing), and only
// while this server announces itself there. Since anyone who can forge that
// host's address gets the same pass, an answer given this way is never longer
// than the datagram that asked for it: aimed at a third party, it carries no
// more than the forger sent.
bool FromMetaserver(const server& s, const IPaddress& from) {
  return s.Config.contactmetaserver == 1 && s.metaresolved && from.host == s.metaaddress.host;
}

const int kPongBytes = 5;  // "PONG" and its zero byte

}  // namespace

void server::HandlePing(const request& r) {
  // A PING shorter than the answer (one without its zero byte) goes the
  // strangers' way even from the metaserver's host.
  if (!FromMetaserver(*this, r.from) || r.length < kPongBytes) return Reply(r, "PONG");
  net::SendUDPpacket_unbound(sock, r.from, "PONG");
}

// The answer repeats the challenge's token and carries what the announcement
// carries, from the game's socket to the sender's address and port: that only
// the server at the announced address and port can answer is the whole proof.
// Anything that does not qualify is dropped without a word, and without a
// reply to strangers counted, so that nobody can spend their bound with it.
void server::HandleListChallenge(const request& r) {
  if (!FromMetaserver(*this, r.from)) return;
  char fields[listing::kFieldsCapacity];
  WriteAnnouncementFields(fields, sizeof fields);
  char answer[listing::kAnswerCapacity];
  const size_t bytesIn = r.length > 0 ? static_cast<size_t>(r.length) : 0;
  if (listing::Answer(r.text, bytesIn, fields, answer, sizeof answer) == 0) return;
  net::SendUDPpacket_unbound(sock, r.from, answer);
}

void server::HandleConnect(const request& r) { Admit(r, false); }

void server::HandleFollow(const request& r) { Admit(r, true); }

namespace {

struct refusal {
  const char* reply;
  const char* summary;  // in the operator's once-a-minute line
};

const refusal kRefusals[kRefusalKinds] = {
    {"CONNECTIONDENIED No followers!", "followers off"},
    {"CONNECTIONDENIED Already logged in.", "already in"},
    {"CONNECTIONDENIED Not enough players to follow!", "too few players to follow"},
    {"CONNECTIONDENIED We're full", "full"},
    {"CONNECTIONDENIED Please enter a nickname", "no nickname"},
    {"CONNECTIONDENIED Bad nickname", "bad nickname"},
    {"CONNECTIONDENIED Illegal nickname", "illegal nickname"},
    {"CONNECTIONDENIED Nickname in use!", "nickname in use"},
};

}  // namespace

const char* server::RefusalSummary(int kind) { return kRefusals[kind].summary; }

// The first reason, in the order the rules test them, why the sender may not
// take a slot; -1 when it may, with the slot it gets in `slot`.
int server::RefusalFor(const request& r, bool asFollower, const char* nick, int* slot) const {
  if (asFollower && Config.followers != 1) return kNoFollowers;
  if (r.player != -1 || r.follower != -1) return kAlreadyIn;
  if (asFollower && PlayersJoined() != 2) return kTooFewPlayers;
  *slot = asFollower ? FirstFreeFollowerslot() : FirstFreePlayerslot();
  if (*slot == -1) return kFull;
  if (nick == nullptr) return kNoNickname;
  if (!CheckNickname(nick)) return asFollower ? kIllegalNickname : kBadNickname;
  if (NicknameInUse(nick)) return kNicknameInUse;
  return -1;
}

void server::Admit(const request& r, bool asFollower) {
  variable::text nick = variable::str_split(r.text, ' ', 1);
  int slot = -1;
  int refused = RefusalFor(r, asFollower, nick ? nick.get() : nullptr, &slot);
  if (refused != -1) {
    CountRefusal(refused);
    return Reply(r, kRefusals[refused].reply);
  }
  if (asFollower) {
    SeatFollower(slot, nick.get(), r.from);
    WelcomeFollower(slot);
  } else {
    SeatPlayer(slot, nick.get(), r.from);
    WelcomePlayer(slot);
  }
}

void server::WelcomePlayer(int p) {
  char from[32];
  events.Write("player %d joined: %s from %s", p, players[p].GetNick(),
               AddressText(players[p].address, from, sizeof from));
  SendToPlayer(p, "CONNECTIONACCEPTED");
  if (PlayersJoined() == 2) {
    matchFilled = true;
    nextupdate = ticks::Now();
    SendEverything();
  } else {
    SendToPlayer(p, "YOUAREALONE");
  }
  if (Config.contactmetaserver == 1) ContactMetaserver();
}

void server::WelcomeFollower(int j) {
  char from[32];
  events.Write("follower %d joined: %s from %s", j, followers[j].GetNick(),
               AddressText(followers[j].address, from, sizeof from));
  SendToFollower(j, "CONNECTIONACCEPTED");
  nextupdate = ticks::Now();
  SendEverything();
  char line[64];
  snprintf(line, sizeof line, "CHAT Join: %s", followers[j].GetNick());
  RawSendAll(line);
}

bool server::NicknameInUse(const char* nick) const {
  for (const splayer& p : players)
    if (!p.free && strcmp(p.GetNick(), nick) == 0) return true;
  for (const follower& f : followers)
    if (!f.free && strcmp(f.GetNick(), nick) == 0) return true;
  return false;
}

void server::HandlePong(const request& r) {
  if (r.player != -1) {
    int k = variable::str_splitgetint(r.text, ' ', 1);
    // Each ping number the answer lags behind counts as one 100 ms cycle.
    Uint32 lag = static_cast<Uint32>(pingnumber) - static_cast<Uint32>(k);
    players[r.player].ping = ticks::Since(ticks::Now(), lastping) + kPingPeriod * lag;
    players[r.player].pinged();
    return;
  }
  followers[r.follower].pinged();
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
    if (!players[i].free && TimedOut(players[i].lastping(), now)) DropPlayer(i);
  if (Config.followers != 1) return;
  for (int j = 0; j < kFollowers; ++j)
    if (!followers[j].free && TimedOut(followers[j].lastping(), now)) DropFollower(j);
}

bool server::TimedOut(Uint32 lastAnswer, Uint32 now) const {
  return ticks::Since(now, lastAnswer) >= static_cast<Uint32>(Config.timeout);
}

void server::DropPlayer(int i) {
  events.Write("player %d left: %s (no answer for %d ms)", i, players[i].GetNick(), Config.timeout);
  players[i].free = true;
  SDLNet_UDP_Unbind(sock, net::PlayerChannel(i));
  if (!players[1 - i].free) {
    // The game waits, untouched, for a new opponent.
    SendToPlayer(1 - i, "YOUAREALONE");
    SendToFollowers("YOUAREALONE");
  } else {
    SendToFollowers("YOUARENONE");
    NewGame();
    events.Write("new game: the last player timed out");
  }
  if (Config.contactmetaserver == 1) ContactMetaserver();
}

void server::DropFollower(int j) {
  events.Write("follower %d left: %s (no answer for %d ms)", j, followers[j].GetNick(), Config.timeout);
  followers[j].free = true;
  SDLNet_UDP_Unbind(sock, net::FollowerChannel(j));
  char line[64];
  snprintf(line, sizeof line, "CHAT Quit: %s", followers[j].GetNick());
  RawSendAll(line);
}
