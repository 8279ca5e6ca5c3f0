/*
 * Keeps the seats of one or more matches alive from a single thread and records what their players
 * see. PumpAll alternates two steps: Act sends whatever is due and reports the next due time, then
 * Serve sleeps until that time or a readable socket and hands each datagram to OnText, which
 * replies and fills the log. Joining a match runs the same loop, so seats already taken go on
 * answering pings meanwhile. OpenSeats comes first; the style must be set before BeginStage, which
 * derives the first action times from it.
 */
#include "seats.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"

namespace bench {

namespace {

const int64_t kMs = 1000000LL;
const int64_t kProbeEveryNs = 200 * kMs;    // per player
const int64_t kChatEveryNs = 200 * kMs;     // player 0
const int64_t kProbeGiveUpNs = 3000 * kMs;
const int64_t kAfterLostProbeNs = 1000 * kMs;
// Moves that change the held piece but never shoot. Without shots (the
// standard stages) no piece travels, so the game never ends and the clock in
// the time-left reports counts every frame.
const char* const kMoves[] = {"LEFT", "RIGHT", "ROTATE", "SELECTIONLEFT", "SELECTIONRIGHT"};

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The number after "b" is an index into chatSentNs: "CHAT <alice> b7" is timed against entry 7. A
// number outside the current log, such as a late line of an earlier stage may carry, is dropped.
void OnChat(seats* t, const char* text, int64_t now) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "CHAT <%s> b", t->s[0].nick);
  if (!StartsWith(text, prefix)) return;
  long sequence = strtol(text + strlen(prefix), nullptr, 10);
  if (sequence < 0 || static_cast<size_t>(sequence) >= t->log.chatSentNs.size()) return;
  t->log.chatNs.push_back(now - t->log.chatSentNs[static_cast<size_t>(sequence)]);
}

void OnText(seats* t, int index, const char* text, int64_t now) {
  seat& s = t->s[index];
  if (StartsWith(text, "PING ")) {
    char answer[64];
    snprintf(answer, sizeof answer, "PONG %.40s", text + 5);
    s.sock.Send(t->serverPort, answer);
    s.lastPingNs = now;
  } else if (strcmp(text, "PONG") == 0) {
    // PONG carries no number, so it is matched to the one probe under way; with none waiting it is
    // ignored.
    if (s.probeSentNs != 0) t->log.probeNs.push_back(now - s.probeSentNs);
    s.probeSentNs = 0;
  } else if (strcmp(text, "CONNECTIONACCEPTED") == 0) {
    s.accepted = true;
  } else if (StartsWith(text, "CONNECTIONDENIED")) {
    s.denied = true;
    s.refusal = text;
  } else if (strcmp(text, "YOUAREALONE") == 0) {
    ++t->log.aloneMessages;
  } else if (StartsWith(text, "CHAT Quit: ")) {
    ++t->log.quitMessages;
  } else if (index < kPlayers && (strcmp(text, "YOUWON") == 0 || strcmp(text, "YOULOST") == 0)) {
    if (index == 0) ++t->log.gamesDecided;
    // Both players ask; the server then begins the next game.
    if (t->style.againWhenDecided) s.sock.Send(t->serverPort, "NEWGAME");
  } else if (index == 0 && strcmp(text, "NEWGAME") == 0) {
    ++t->log.gamesBegun;
  } else if (index == 1 && StartsWith(text, "CHAT <")) {
    OnChat(t, text, now);
  } else if (index == 0 && StartsWith(text, "TIMELEFT ")) {
    time_report r = {now, 0, 0};
    if (sscanf(text + 9, "%d %d", &r.gametime, &r.timestep) == 2) t->log.times.push_back(r);
  }
}

void ReadAll(seats* t, int index) {
  char buffer[1024];
  // Bounded per call, so that one busy socket cannot starve the others.
  for (int i = 0; i < 256; ++i) {
    // What is left after 256 datagrams stays queued; the epoll set is level-triggered, so the next
    // Serve finds the socket ready again.
    if (t->s[index].sock.Receive(buffer, sizeof buffer, 0) < 0) return;
    OnText(t, index, buffer, NowNs());
  }
}

// A linear congruential generator with unsigned wraparound. The low bits of such a generator
// repeat quickly, so the upper ones are returned.
unsigned NextRandom(seats* t) {
  t->random = t->random * 1103515245u + 12345u;
  return t->random >> 16;
}

void PlayerActs(seats* t, int p, int64_t now) {
  seat& s = t->s[p];
  const int64_t every = t->style.commandEveryNs;
  if (now >= s.nextCommandNs) {
    s.sock.Send(t->serverPort, kMoves[NextRandom(t) % 5]);
    // Stepping from the due time keeps lateness from adding up: due at 1000 ms and sent at 1010,
    // the next move is due at 1250. Sent at 1600 instead, 1250 is already past, so it becomes 1850
    // and the missed moves are not sent in a burst.
    s.nextCommandNs += every;
    if (s.nextCommandNs < now) s.nextCommandNs = now + every;
  }
  const int64_t shots = t->style.shotEveryNs;
  if (shots > 0 && now >= s.nextShotNs) {
    s.sock.Send(t->serverPort, "SHOOT");
    s.nextShotNs += shots;
    if (s.nextShotNs < now) s.nextShotNs = now + shots;
  }
  if (s.probeSentNs != 0 && now - s.probeSentNs > kProbeGiveUpNs) {
    ++t->log.probesLost;
    s.probeSentNs = 0;
    s.nextProbeNs = now + kAfterLostProbeNs;  // a very late answer must not time the next probe
  }
  if (s.probeSentNs == 0 && now >= s.nextProbeNs) {
    // Read afresh, because the sends above would otherwise count towards the round trip.
    s.probeSentNs = NowNs();
    s.sock.Send(t->serverPort, "PING");
    s.nextProbeNs = now + kProbeEveryNs;
  }
}

void Chat(seats* t, int64_t now) {
  if (now < t->nextChatNs) return;
  char line[64];
  // The log's size before the push is this line's number, so number and index agree; pushing first
  // would shift them by one.
  snprintf(line, sizeof line, "CHAT b%zu", t->log.chatSentNs.size());
  t->log.chatSentNs.push_back(NowNs());
  t->s[0].sock.Send(t->serverPort, line);
  t->nextChatNs += kChatEveryNs;
  if (t->nextChatNs < now) t->nextChatNs = now + kChatEveryNs;
}

int64_t NextAction(const seats* t) {
  int64_t next = t->style.chat ? t->nextChatNs : INT64_MAX;
  for (int p = 0; p < kPlayers; ++p) {
    const seat& s = t->s[p];
    if (s.nextCommandNs < next) next = s.nextCommandNs;
    if (t->style.shotEveryNs > 0 && s.nextShotNs < next) next = s.nextShotNs;
    // A probe under way wakes the loop for its deadline, not for the next probe: sent at 1000 ms,
    // it is due at 4000 ms.
    int64_t probe = s.probeSentNs != 0 ? s.probeSentNs + kProbeGiveUpNs : s.nextProbeNs;
    if (probe < next) next = probe;
  }
  return next;
}

bool Settled(const seat* until) { return until != nullptr && (until->accepted || until->denied); }

// The players of each measured match act; the moment the next of them is due,
// at the latest `end`.
int64_t Act(seats* const* all, int count, int64_t now, int64_t end) {
  int64_t wake = end;
  for (int m = 0; m < count; ++m) {
    seats* t = all[m];
    if (!t->measuring) continue;
    for (int p = 0; p < kPlayers; ++p) PlayerActs(t, p, now);
    if (t->style.chat) Chat(t, now);
    int64_t next = NextAction(t);
    if (next < wake) wake = next;
  }
  return wake;
}

// Waits on an epoll set (through ppoll, for a timeout finer than a
// millisecond) until a socket is readable or `wake`; reads what came.
void Serve(seats* const* all, int set, int64_t wake) {
  int64_t wait = wake - NowNs();
  // A wake-up time already past becomes a zero timeout: ppoll rejects negative ones, and waiting
  // datagrams still get read.
  if (wait < 0) wait = 0;
  timespec timeout = {static_cast<time_t>(wait / 1000000000LL), static_cast<long>(wait % 1000000000LL)};
  pollfd waiting = {set, POLLIN, 0};
  if (ppoll(&waiting, 1, &timeout, nullptr) <= 0) return;
  epoll_event ready[64];
  int n = epoll_wait(set, ready, 64, 0);
  for (int i = 0; i < n; ++i) {
    uint64_t key = ready[i].data.u64;
    ReadAll(all[key >> 8], static_cast<int>(key & 0xff));
  }
}

bool Join(seats* t, int index) {
  seat& s = t->s[index];
  for (int attempt = 0; attempt < 3 && !Interrupted(); ++attempt) {
    // A stale answer from an earlier attempt would make Settled end the Pump below at once.
    s.accepted = false;
    s.denied = false;
    char request[64];
    snprintf(request, sizeof request, "%s %s", s.player ? "CONNECT" : "FOLLOW", s.nick);
    s.sock.Send(t->serverPort, request);
    Pump(t, 2000, &s);
    if (s.accepted) return true;
    // Still held by the server: it only looked silent.
    if (s.denied && s.refusal.find("Already logged in") != std::string::npos) return true;
    if (s.denied) Pump(t, 200);
  }
  return false;
}

}  // namespace

bool OpenSeats(seats* t, int serverPort, int followers) {
  t->serverPort = serverPort;
  if (followers < 0 || followers > kFollowers) return false;
  t->used = kPlayers + followers;
  for (int i = 0; i < t->used; ++i) {
    seat& s = t->s[i];
    s.player = i < kPlayers;
    if (s.player)
      snprintf(s.nick, sizeof s.nick, "%s", i == 0 ? "alice" : "bob");
    else
      snprintf(s.nick, sizeof s.nick, "watcher%d", i - kPlayers);
    if (!s.sock.Open(1 << 22)) return false;
  }
  return true;
}

void CloseSeats(seats* t) {
  for (seat& s : t->s) s.sock.Close();
}

void Pump(seats* t, int ms, const seat* until) { PumpAll(&t, 1, ms, until); }

void PumpAll(seats* const* all, int count, int ms, const seat* until) {
  int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return;
  for (int m = 0; m < count; ++m)
    for (int i = 0; i < all[m]->used; ++i) {
      epoll_event e;
      memset(&e, 0, sizeof e);
      e.events = EPOLLIN;
      // Match 3, seat 5 becomes 3 * 256 + 5 = 773, which Serve splits again; the low 8 bits hold
      // the seat, so kSeats must not exceed 256.
      e.data.u64 = static_cast<uint64_t>(m) << 8 | static_cast<uint64_t>(i);
      epoll_ctl(set, EPOLL_CTL_ADD, all[m]->s[i].sock.Fd(), &e);
    }
  const int64_t end = NowNs() + static_cast<int64_t>(ms) * kMs;
  for (int64_t now = NowNs(); now < end && !Interrupted() && !Settled(until); now = NowNs())
    Serve(all, set, Act(all, count, now, end));
  close(set);
}

// With `sinceNs` 0 a fresh match asks for every seat, since lastPingNs starts at 0. Join's result
// is not used: a seat counts only once the server has pinged it, which is what the settling time
// allows for.
int SeatMissing(seats* t, int64_t sinceNs, int settleMs) {
  for (int i = 0; i < t->used && !Interrupted(); ++i)
    if (t->s[i].lastPingNs <= sinceNs) Join(t, i);
  Pump(t, settleMs);
  return CountSeated(t, sinceNs);
}

int CountSeated(const seats* t, int64_t sinceNs) {
  int seated = 0;
  for (int i = 0; i < t->used; ++i)
    if (t->s[i].lastPingNs > sinceNs) ++seated;
  return seated;
}

void BeginStage(seats* t, int64_t offsetNs) {
  t->log = stage_log();
  int64_t now = NowNs() + offsetNs;
  for (int p = 0; p < kPlayers; ++p) {
    seat& s = t->s[p];
    s.probeSentNs = 0;
    // Staggered, so that the two players' traffic does not come in pairs.
    s.nextCommandNs = now + p * t->style.commandEveryNs / 2;
    s.nextShotNs = now + (p + 1) * t->style.shotEveryNs / 2;
    s.nextProbeNs = now + kProbeEveryNs / 4 + p * kProbeEveryNs / 2;
  }
  t->nextChatNs = now + kChatEveryNs / 8;
  t->measuring = true;
}

// The log stays as it is, to be read until the next BeginStage clears it.
void EndStage(seats* t) {
  t->measuring = false;
  // A probe still under way is neither timed nor lost: its answer, should it
  // come, finds nothing waiting.
  for (int p = 0; p < kPlayers; ++p) t->s[p].probeSentNs = 0;
}

}  // namespace bench
