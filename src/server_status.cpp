// What the server tells its operators: the one-line status and heartbeat for
// its supervisors, event lines for the log, and the summary of refusals.
#include <cstdio>
#include <cstring>

#include "server.h"
#include "agones.h"
#include "servicenotify.h"
#include "ticks.h"

namespace {
const char* kNobodyStatus = "waiting: no players";
}  // namespace

// A supervisor is kept only if its Open succeeds, so either entry can stay null and every loop
// over them tests for that. The status is formatted before Ready goes out, which gives
// SuperviseWhenDue a text to compare the next one with.
void server::StartSupervision() {
  Uint32 now = ticks::Now();
  std::unique_ptr<servicenotify> manager(new servicenotify);
  if (manager->Open(now)) supervisors[0] = std::move(manager);
  std::unique_ptr<agones> fleet(new agones);
  if (fleet->Open(now)) supervisors[1] = std::move(fleet);
  FormatStatus(statusSent, sizeof statusSent);
  statusCheckedAt = now;
  for (const std::unique_ptr<supervisor>& watcher : supervisors)
    if (watcher) watcher->Ready(statusSent);
}

void server::FormatStatus(char* out, size_t size) const {
  const splayer& a = players[0];
  const splayer& b = players[1];
  switch (PlayersJoined()) {
    case 0:
      snprintf(out, size, "%s", kNobodyStatus);
      return;
    // One seat is taken, so if player 0's is free the name must be player 1's.
    case 1:
      snprintf(out, size, "waiting: 1 player (%s)", (a.free ? b : a).GetNick());
      return;
  }
  int watching = 0;
  for (const follower& f : followers)
    if (!f.free) ++watching;
  char state[48];
  if (winner != -1) {
    snprintf(state, sizeof state, "%s won", players[winner].GetNick());
  } else {
    // 100 frames a second; a part of a second counts as a whole one, as clocks do.
    int seconds = gametime > 0 ? gametime / 100 + (gametime % 100 != 0) : 0;
    // 6001 frames make 60 + 1 = 61 seconds, shown as "1:01 left".
    snprintf(state, sizeof state, "%d:%02d left", seconds / 60, seconds % 60);
  }
  snprintf(out, size, "2 players (%s %d, %s %d), %d follower%s, %s", a.GetNick(), a.score,
           b.GetNick(), b.score, watching, watching == 1 ? "" : "s", state);
}

// The text comparison keeps checks going after the last player has left, until "waiting: no
// players" has itself been sent; then an empty server stops formatting statuses.
bool server::StatusMayChange() const {
  bool anySupervisor = false;
  for (const std::unique_ptr<supervisor>& watcher : supervisors) anySupervisor = anySupervisor || watcher;
  return anySupervisor && (AnyoneSeated() || strcmp(statusSent, kNobodyStatus) != 0);
}

void server::SuperviseWhenDue() {
  Uint32 now = ticks::Now();
  // matchOver latches here, so the supervisors hear of the end once although the seats stay empty
  // on later calls.
  if (matchFilled && !matchOver && PlayersJoined() == 0) {
    matchOver = true;
    for (const std::unique_ptr<supervisor>& watcher : supervisors)
      if (watcher) watcher->MatchOver(now);
  }
  for (const std::unique_ptr<supervisor>& watcher : supervisors) {
    if (!watcher) continue;
    watcher->Poll(now);
    // Polling goes on after finished is set; the flag only keeps the shutdown line from being
    // logged again, also when both supervisors want the exit.
    if (!finished && watcher->WantsExit(now)) {
      finished = true;
      events.Write("shutting down: the match is over");
    }
  }
  if (!StatusMayChange() || !ticks::IsDue(now, statusCheckedAt + kStatusPeriod)) return;
  // Moved on even if the text turns out unchanged, so the status is formatted at most once per
  // period.
  statusCheckedAt = now;
  char status[kStatusLength];
  FormatStatus(status, sizeof status);
  if (strcmp(status, statusSent) == 0) return;
  // Copies the full size of statusSent, so that buffer must not be longer than kStatusLength.
  memcpy(statusSent, status, sizeof statusSent);
  for (const std::unique_ptr<supervisor>& watcher : supervisors)
    if (watcher) watcher->Status(statusSent);
}

void server::End() {
  if (stopSignal != 0)
    events.Write("shutting down: %s", stopSignal == SIGINT ? "interrupted (SIGINT)" : "asked to stop (SIGTERM)");
  for (const std::unique_ptr<supervisor>& watcher : supervisors)
    if (watcher) watcher->Stopping();
}

// ---------------------------------------------------------------------------
// Event lines

const char* server::AddressText(const IPaddress& address, char* out, size_t size) {
  // The address is stored in network byte order; SDLNet_Read32 turns it into a number whose top
  // byte comes first in the text: 0x7F000001 gives 127.0.0.1.
  Uint32 host = SDLNet_Read32(const_cast<Uint32*>(&address.host));
  snprintf(out, size, "%u.%u.%u.%u:%u", host >> 24, (host >> 16) & 255, (host >> 8) & 255, host & 255,
           static_cast<unsigned>(SDLNet_Read16(const_cast<Uint16*>(&address.port))));
  return out;
}

// Call only once the match is decided: winner indexes the players and must be 0 or 1, and why gets
// its text only from the three causes below.
void server::LogResult() {
  const splayer& won = players[winner];
  const splayer& lost = players[1 - winner];
  char why[64];
  switch (cause) {
    case win_cause::timeUp:
      snprintf(why, sizeof why, "time up");
      break;
    case win_cause::homeRows:
      snprintf(why, sizeof why, "a cell settled in %s's home rows", lost.GetNick());
      break;
    case win_cause::farEnd:
      snprintf(why, sizeof why, "a piece of %s reached row %d", won.GetNick(),
               winner == 0 ? kPlayer0WinRow : kPlayer1WinRow);
      break;
  }
  events.Write("result: %s won %d : %d against %s (lines %d : %d), %s", won.GetNick(), won.score,
               lost.score, lost.GetNick(), won.lines, lost.lines, why);
}

void server::OpenSummary() {
  // Later calls leave the opening time alone, so a steady stream of refusals cannot put off the
  // summary.
  if (summaryOpen) return;
  summaryOpen = true;
  summaryOpenedAt = ticks::Now();
}

void server::CountRefusal(int kind) {
  ++refused[kind];
  OpenSummary();
}

// Refusals and held-back replies are counted, not logged one by one: a flood
// of them makes one line a minute.
void server::SummarizeRefusalsWhenDue() {
  if (!summaryOpen || !ticks::IsDue(ticks::Now(), summaryOpenedAt + kSummaryPeriod)) return;
  summaryOpen = false;
  int total = 0;
  char kinds[256] = "";
  size_t used = 0;
  for (int k = 0; k < kRefusalKinds; ++k) {
    if (refused[k] == 0) continue;
    total += refused[k];
    if (used < sizeof kinds) {  // the eight kinds fit; a cut line is still a line
      int wrote = snprintf(kinds + used, sizeof kinds - used, "%s%d %s", used == 0 ? ": " : ", ",
                           refused[k], RefusalSummary(k));
      // snprintf returns the length it needed, not what it stored, so used can pass the buffer's
      // end; the test above then stops before the size subtraction wraps around.
      if (wrote > 0) used += static_cast<size_t>(wrote);
    }
    refused[k] = 0;
  }
  char held[64] = "";
  // Held replies open a summary too, so the total may be 0: "0 connection requests refused in the
  // last minute; 4 replies not sent (rate limit)".
  if (repliesHeld > 0) snprintf(held, sizeof held, "; %u replies not sent (rate limit)", repliesHeld);
  repliesHeld = 0;
  events.Write("%d connection request%s refused in the last minute%s%s", total, total == 1 ? "" : "s",
               kinds, held);
}
