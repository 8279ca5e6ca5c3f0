// What seated clients ask for: "CHAT", "NEWGAME", "WHOAMI", and the six play
// commands "SELECTIONLEFT", "SELECTIONRIGHT", "LEFT", "RIGHT", "ROTATE",
// "SHOOT". Who may send each is decided once, by the dispatch table.
#include <climits>
#include <cstdio>
#include <cstring>

#include "server.h"
#include "variable.h"

namespace {
const int kMoveCost = 13;
const int kMoveAllowance = 49;
const int kNewGameRequestFrames = 500;
const int kLongestChat = 479;
}  // namespace

// ---------------------------------------------------------------------------
// Chat, identity and new-game requests

void server::HandleChat(const request& r) {
  const bool byPlayer = r.player != -1;
  // Angle brackets: a player speaks; parentheses: a follower.
  const char* format = byPlayer ? "CHAT <%s> %s" : "CHAT (%s) %s";
  const char* nick = byPlayer ? players[r.player].GetNick() : followers[r.follower].GetNick();
  variable::text said = variable::str_fullsplit(r.text, ' ', 1);
  if (!said || strlen(said.get()) > kLongestChat) return;
  // 20 + 479 characters and the frame fit in 512 bytes; the text is only ever
  // an argument, never the format.
  char line[512];
  snprintf(line, sizeof line, format, nick, said.get());
  RawSendAll(line);
}

void server::HandleWhoami(const request& r) {
  char text[16];
  snprintf(text, sizeof text, "YOUARE %d", r.player);
  SendToPlayer(r.player, text);
}

void server::HandleNewgame(const request& r) {
  // Requests add up, but never past the largest int.
  int& pending = players[r.player].newgame;
  pending = pending > INT_MAX - kNewGameRequestFrames ? INT_MAX : pending + kNewGameRequestFrames;
  SendPair(r.player, "YOUNEWGAME", "ENEMYNEWGAME");
}

// ---------------------------------------------------------------------------
// Player commands: selection, sideways moves, rotation, shot

void server::PushInsideWalls(tetrablock* piece) {
  int x = piece->GetX();
  int y = piece->GetY();
  while (piece->CollideHorizontalWalls(x, y) == 1) ++x;
  while (piece->CollideHorizontalWalls(x, y) == 2) --x;
  piece->SetX(x);
}

void server::HandleSelectionLeft(const request& r) { Select(r.player, -1); }

void server::HandleSelectionRight(const request& r) { Select(r.player, +1); }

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

void server::HandleLeft(const request& r) { Slide(r.player, -1); }

void server::HandleRight(const request& r) { Slide(r.player, +1); }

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

void server::HandleRotate(const request& r) {
  int p = r.player;
  tetrablock* held = HeldPiece(p);
  if (held == nullptr) return;
  held->SetAngle((held->GetAngle() + 1) % 4);
  PushInsideWalls(held);
  SendUpdatedPlayersBlock(p, players[p].controlling);
  SendToFollowers("PLAYSOUND 1");
}

void server::HandleShoot(const request& r) {
  int p = r.player;
  splayer& player = players[p];
  tetrablock* held = HeldPiece(p);
  if (held == nullptr || player.shootwait > 0) return;
  SendEvent(p, 0);
  SendEvent(1 - p, 1);
  held->SetSpeed(Config.droptime, 2 * p - 1);
  player.controlling = -1;
  player.slot[player.GetSelection()] = 0;
  ForBoth(&server::SendUpdatedPlayersSlots);
  SendPair(p, "YOUNOSHOOT", "ENEMYNOSHOOT");
  player.shootwait = Config.shootwait;
  noshoot = 0;
}
