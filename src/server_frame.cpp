// The course of a game: a new game, a player's pieces (the held one and the
// piece list), the simulation frame and its steps, full rows, lightning and
// scoring, and the winner.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block.h"
#include "server.h"

namespace {

const int kTieExtensionMinutes = 2;
const int kScoreTable[5] = {0, 100, 225, 375, 500};

// Equal odds for the seven piece types: draws from the uneven top of the
// generator's range are thrown back.
Sint8 RandomType() {
  const int fairLimit = RAND_MAX - RAND_MAX % 7;
  int draw;
  do draw = rand();
  while (draw >= fairLimit);
  return static_cast<Sint8>(draw % 7 + 1);
}

// Points for n rows credited to one player in one frame; beyond four rows each
// further row is worth a quarter of a four-row clear.
int PointsFor(int rows) {
  if (rows <= 4) return kScoreTable[rows];
  return kScoreTable[4] + 125 * (rows - 4);
}

}  // namespace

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

// ---------------------------------------------------------------------------
// A player's pieces: the held one, and the entries of the piece list

tetrablock* server::HeldPiece(int p) const {
  int held = players[p].controlling;
  if (held < 0 || held >= kPieces) return nullptr;
  return players[p].blocks[held];
}

int server::LowestEmptyEntry(int p) const {
  for (int j = 0; j < kPieces; ++j)
    if (players[p].blocks[j] == nullptr) return j;
  return -1;
}

void server::MakeHeldPiece(int p, int entry, int type, int x, int y, int angle) {
  tetrablock* piece = new tetrablock(x, y, type, &blocks[0][0]);
  piece->SetAngle(angle);
  PushInsideWalls(piece);
  players[p].blocks[entry] = piece;
  players[p].controlling = entry;
}

// ---------------------------------------------------------------------------
// The frame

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
  if (winner != -1) LogResult();  // the game was undecided when the frame began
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
  events.Write("new game: both players asked");
  SendUpdatedPlayersBlock(0, 0);
  SendUpdatedPlayersBlock(1, 0);
  ForBoth(&server::SendUpdatedPlayersSlots);
}

void server::DeclareWinner(int p, win_cause why) {
  winner = p;
  cause = why;
  SendWin(p);
}

void server::RunGameClock() {
  ++noshoot;
  // Nobody has shot for a while: the clock runs many times faster.
  timestep = noshoot >= Config.noshoottime ? Config.noshootboost : 1;
  gametime -= timestep;
  if (gametime > 0) return;
  if (players[0].score > players[1].score) {
    DeclareWinner(0, win_cause::timeUp);
  } else if (players[1].score > players[0].score) {
    DeclareWinner(1, win_cause::timeUp);
  } else {
    gametime += Min2Frame(kTieExtensionMinutes);
    noshoot = 0;
  }
}

// Counts a periodic report's timer down: true, with the timer set again to
// `rate`, in the frame after it reached 0 (so the report leaves every rate + 1
// frames).
static bool ReportDue(Uint32& timer, int rate) {
  if (timer != 0) {
    --timer;
    return false;
  }
  timer = static_cast<Uint32>(rate);
  return true;
}

void server::ReportTimeLeft() {
  if (ReportDue(timeupdate, Config.timeupdaterate)) ForBoth(&server::SendTime);
}

void server::ReportPingTimes() {
  if (ReportDue(pingtimetimer, Config.pingtimerate)) ForBoth(&server::SendPing);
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
  ForBoth(&server::SendUpdatedPlayersSlots);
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
  char fact[32];
  FormatDeleted(fact, sizeof fact, entry);
  SendYourAndEnemy(p, fact);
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
  // Each player hears of its own emptied entry first, then of the other's;
  // each follower in turn gets the two texts player 0 got.
  char mine[32], theirs[32];
  FormatDeleted(mine, sizeof mine, entry);
  FormatDeleted(theirs, sizeof theirs, k);
  char ownP[48], enemyP[48], ownQ[48], enemyQ[48];
  FormatSides(mine, ownP, enemyQ, sizeof ownP);
  FormatSides(theirs, ownQ, enemyP, sizeof ownQ);
  SendToPlayer(p, ownP);
  SendToPlayer(p, enemyP);
  SendToPlayer(q, ownQ);
  SendToPlayer(q, enemyQ);
  if (p == 0) SendToFollowers({ownP, enemyP});
  else SendToFollowers({ownQ, enemyQ});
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
  if (credited[0] > 0 || credited[1] > 0) ScoreRows(credited);
  return found;
}

void server::ScoreRows(const int credited[kPlayers]) {
  for (int p = 0; p < kPlayers; ++p) {
    players[p].score += PointsFor(credited[p]);
    players[p].lines += credited[p];
  }
  ForBoth(&server::SendScores);
  ForBoth(&server::SendLines);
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
      if (row < kLightningFirstRow) row = kLightningFirstRow;
      if (row > kLightningLastRow) row = kLightningLastRow;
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
  if (winner == -1 && AnySettled(cmap, FirstHomeRow(1), LastHomeRow(1))) DeclareWinner(0, win_cause::homeRows);
  if (winner == -1 && AnySettled(cmap, FirstHomeRow(0), LastHomeRow(0))) DeclareWinner(1, win_cause::homeRows);
  // A piece that comes near enough to the opponent's end wins; every such
  // piece declares it again, and the last one stands.
  for (int j = 0; j < kPieces; ++j) {
    const tetrablock* piece = players[0].blocks[j];
    if (piece != nullptr && piece->GetMinY() <= kPlayer0WinRow) DeclareWinner(0, win_cause::farEnd);
  }
  for (int j = 0; j < kPieces; ++j) {
    const tetrablock* piece = players[1].blocks[j];
    if (piece != nullptr && piece->GetMaxY() >= kPlayer1WinRow) DeclareWinner(1, win_cause::farEnd);
  }
}
