#include "bot_brain.h"

#include "piece_shapes.h"

namespace tessarin {
namespace {

constexpr int kMoveCharge = 13;
constexpr int kMoveLimit = 49;
// Keep one move's worth of room below the server's limit, so that late
// frames on the server (which lower its counter later than our clock says)
// never make it refuse a move.
constexpr int kMoveHeadroom = kMoveCharge;
constexpr long long kAnswerWaitMs = 400;

constexpr long kWinScore = 100000;
constexpr long kInterceptScore = 200000;
constexpr long kLoseScore = -1000000;
constexpr long long kConcedeAfterMs = 3000;

// A small number (0..9) that differs between placements and salts; it only
// decides between placements whose scores are otherwise equal.
long TieBreak(unsigned salt, int angle, int column) {
  if (salt == 0) return 0;
  unsigned h = salt * 2654435761u ^ static_cast<unsigned>(angle * 31 + column + 7) * 40503u;
  h ^= h >> 13;
  h *= 2246822519u;
  h ^= h >> 16;
  return static_cast<long>(h % 10);
}

bool PieceHitsBoard(const GameView& view, int type, int angle, int column, int row) {
  for (int c = 0; c < kBoxSize; ++c) {
    for (int r = 0; r < kBoxSize; ++r) {
      if (!ShapeCellFilled(type, angle, c, r)) continue;
      int y = row + r;
      if (y < 0 || y >= kBoardRows) return true;
      if (view.Cell(column + c, y) > 0) return true;
    }
  }
  return false;
}

// The game is won by a piece of player 0 whose top cell reaches row 4, and by
// a piece of player 1 whose bottom cell reaches row 24.
bool ReachesEnemyEnd(int playerIndex, int type, int angle, int row) {
  if (playerIndex == 0) return row + ShapeMinRow(type, angle) <= 4;
  return row + ShapeMaxRow(type, angle) > 23;
}

bool LiesInHomeRows(int playerIndex, int type, int angle, int row) {
  for (int r = 0; r < kBoxSize; ++r) {
    bool filled = false;
    for (int c = 0; c < kBoxSize; ++c) filled = filled || ShapeCellFilled(type, angle, c, r);
    if (!filled) continue;
    int y = row + r;
    if (playerIndex == 0 ? y >= 24 : y <= 3) return true;
  }
  return false;
}

// Rows that would be full once the piece settles at `row`.
int FullRowsAfter(const GameView& view, int type, int angle, int column, int row) {
  int full = 0;
  for (int r = 0; r < kBoxSize; ++r) {
    int y = row + r;
    if (y < 0 || y >= kBoardRows) continue;
    bool complete = true;
    for (int x = 0; x < kBoardColumns && complete; ++x) {
      int c = x - column;
      bool byPiece = c >= 0 && c < kBoxSize && ShapeCellFilled(type, angle, c, r);
      complete = byPiece || view.Cell(x, y) > 0;
    }
    if (complete) ++full;
  }
  return full;
}

// Columns covered by the filled cells of a piece, as a bit set.
unsigned ColumnsCovered(int type, int angle, int column) {
  unsigned columns = 0;
  for (int c = 0; c < kBoxSize; ++c)
    for (int r = 0; r < kBoxSize; ++r)
      if (ShapeCellFilled(type, angle, c, r) && column + c >= 0 && column + c < kBoardColumns)
        columns |= 1u << (column + c);
  return columns;
}

long ScorePlacement(const GameView& view, int type, int angle, int column, unsigned threats) {
  TravelOutcome outcome = SimulateTravel(view, Side::Own, type, angle, column);
  int ownIndex = view.IndexOf(Side::Own);
  if (!outcome.reachesEnemyEnd && LiesInHomeRows(ownIndex, type, angle, outcome.restRow)) return kLoseScore;
  long score = 0;
  if ((ColumnsCovered(type, angle, column) & threats) != 0) score += kInterceptScore;
  if (outcome.reachesEnemyEnd) {
    score += kWinScore;
  } else {
    score += 1000L * FullRowsAfter(view, type, angle, column, outcome.restRow);
  }
  // Prefer pieces that get far from our own end.
  int launchRow = view.LaunchRow(Side::Own);
  int travelled = outcome.restRow - launchRow;
  score += 10L * (travelled < 0 ? -travelled : travelled);
  return score;
}

}  // namespace

unsigned ThreatColumns(const GameView& view) {
  unsigned threats = 0;
  const PlayerState& enemy = view.Player(Side::Enemy);
  int enemyIndex = view.IndexOf(Side::Enemy);
  int direction = view.TravelDirection(Side::Enemy);
  for (const PieceState& piece : enemy.pieces) {
    if (!piece.present || !piece.launched) continue;
    int row = piece.y;
    bool stopped = false;
    while (!ReachesEnemyEnd(enemyIndex, piece.type, piece.angle, row)) {
      if (PieceHitsBoard(view, piece.type, piece.angle, piece.x, row + direction)) {
        stopped = true;
        break;
      }
      row += direction;
    }
    if (!stopped) threats |= ColumnsCovered(piece.type, piece.angle, piece.x);
  }
  return threats;
}

bool FitsBetweenWalls(int type, int angle, int column) {
  int low = ShapeMinColumn(type, angle);
  int high = ShapeMaxColumn(type, angle);
  if (low < 0 || high < 0) return false;
  return column + low >= 0 && column + high < kBoardColumns;
}

TravelOutcome SimulateTravel(const GameView& view, Side side, int type, int angle, int column) {
  TravelOutcome outcome;
  int index = view.IndexOf(side);
  int direction = view.TravelDirection(side);
  int row = view.LaunchRow(side);
  while (!PieceHitsBoard(view, type, angle, column, row + direction)) {
    row += direction;
    if (ReachesEnemyEnd(index, type, angle, row)) {
      outcome.reachesEnemyEnd = true;
      break;
    }
  }
  outcome.restRow = row;
  return outcome;
}

Placement ChoosePlacement(const GameView& view, int type, unsigned salt) {
  return ChoosePlacement(view, type, salt, true);
}

Placement ChoosePlacement(const GameView& view, int type, unsigned salt, bool seeThreats) {
  Placement best;
  unsigned threats = seeThreats ? ThreatColumns(view) : 0;
  for (int angle = 0; angle < kPieceAngles; ++angle) {
    for (int column = -3; column < kBoardColumns; ++column) {
      if (!FitsBetweenWalls(type, angle, column)) continue;
      long score = ScorePlacement(view, type, angle, column, threats) + TieBreak(salt, angle, column);
      // Ties go to the placement found first; that keeps the bot's choice
      // stable while it steers.
      if (!best.valid || score > best.score) {
        best.valid = true;
        best.angle = angle;
        best.column = column;
        best.score = score;
      }
    }
  }
  return best;
}

Placement AnyHarmlessPlacement(const GameView& view, int type, unsigned draw) {
  Placement options[kPieceAngles * (kBoardColumns + 3)];
  int count = 0;
  for (int angle = 0; angle < kPieceAngles; ++angle) {
    for (int column = -3; column < kBoardColumns; ++column) {
      if (!FitsBetweenWalls(type, angle, column)) continue;
      long score = ScorePlacement(view, type, angle, column, 0);
      if (score <= kLoseScore) continue;
      options[count++] = Placement{true, angle, column, score};
    }
  }
  return count == 0 ? Placement() : options[draw % static_cast<unsigned>(count)];
}

const BotLevel& LevelSettings(int level) {
  // level, reaction ms, key gap ms, shot gap ms, exchanges, blind %, mistake %
  static const BotLevel kLevels[] = {
      {1, 600, 900, 200, 2000, 3000, 0, 65, 30},
      {2, 450, 650, 160, 1500, 2000, 0, 45, 18},
      {3, 300, 400, 100, 1000, 1400, 1, 20, 6},
      {4, 150, 250, 60, 500, 800, 2, 7, 2},
      {5, 0, 0, 0, 0, 0, 2, 0, 0},
  };
  if (level < kWeakestLevel) level = kWeakestLevel;
  if (level > kStrongestLevel) level = kStrongestLevel;
  return kLevels[level - kWeakestLevel];
}

bool BotBrain::MayMoveSideways(long long nowMs) {
  long long frames = (nowMs - moveCounterAt_) / 10;
  if (frames > 0) {
    moveCounter_ = frames >= moveCounter_ ? 0 : moveCounter_ - static_cast<int>(frames);
    moveCounterAt_ += frames * 10;
  }
  return moveCounter_ <= kMoveLimit - kMoveHeadroom;
}

const char* BotBrain::Send(const char* command, Waiting waitFor, long long nowMs) {
  waiting_ = waitFor;
  waitingUntil_ = nowMs + kAnswerWaitMs;
  return command;
}

const char* BotBrain::ChooseSlot(const GameView& view, long long nowMs) {
  const PlayerState& own = view.Player(Side::Own);
  int inPlay = 0;
  for (const PieceState& piece : own.pieces) inPlay += piece.present ? 1 : 0;
  bool anyWaiting = false;
  for (int slot : own.slots) anyWaiting = anyWaiting || slot > 0;
  // With five pieces in play or every slot empty the server makes no piece.
  if (inPlay >= kPieceEntries || !anyWaiting) return nullptr;
  selectionsForPiece_ = 0;
  return Send("SELECTIONRIGHT", Waiting::SlotUpdate, nowMs);
}

const char* BotBrain::NextCommand(const GameView& view, long long nowMs) {
  if (view.GetPresence() != Presence::Playing || view.Result() != GameResult::Undecided) {
    waiting_ = Waiting::Nothing;
    return nullptr;
  }
  if (waiting_ != Waiting::Nothing && nowMs < waitingUntil_) return nullptr;
  waiting_ = Waiting::Nothing;
  if (level_.level < kStrongestLevel) return NextHumanCommand(view, nowMs);

  const PlayerState& own = view.Player(Side::Own);
  const PieceState* held = view.HeldPiece(Side::Own);
  if (held == nullptr) return ChooseSlot(view, nowMs);

  // Exchange the held piece once or twice for a slot that does better.
  unsigned salt = seed_ == 0 ? 0 : seed_ + pieceSerial_;
  Placement plan = ChoosePlacement(view, held->type, salt);
  if (selectionsForPiece_ < level_.exchanges && NextSlotDoesBetter(view, plan, salt)) {
    ++selectionsForPiece_;
    return Send("SELECTIONRIGHT", Waiting::SlotUpdate, nowMs);
  }
  if (!plan.valid) return nullptr;
  bool aligned = false;
  if (const char* key = Steer(*held, plan, nowMs, aligned)) return key;
  if (!aligned || !own.canShoot) return nullptr;
  if (plan.score <= kLoseScore) {
    if (stuckSince_ < 0) stuckSince_ = nowMs;
    if (nowMs - stuckSince_ < kConcedeAfterMs) return nullptr;
  }
  stuckSince_ = -1;
  ++shotsSent_;
  ++pieceSerial_;
  selectionsForPiece_ = 0;
  return Send("SHOOT", Waiting::ShotAnswer, nowMs);
}

int BotBrain::Between(int low, int high) {
  if (high <= low) return low;
  return std::uniform_int_distribution<int>(low, high)(random_);
}

// Only the next slot to the right is one command away.
bool BotBrain::NextSlotDoesBetter(const GameView& view, const Placement& plan, unsigned salt) const {
  const PlayerState& own = view.Player(Side::Own);
  for (int step = 1; step < kSlotCount; ++step) {
    int slot = (own.selection + step) % kSlotCount;
    if (own.slots[slot] <= 0) continue;
    Placement other = ChoosePlacement(view, own.slots[slot], salt);
    return other.valid && other.score > plan.score + 500;
  }
  return false;
}

const char* BotBrain::Steer(const PieceState& held, const Placement& plan, long long nowMs, bool& aligned) {
  aligned = false;
  if (held.angle != plan.angle) return Key("ROTATE", Waiting::PieceUpdate, nowMs);
  if (held.x != plan.column) {
    if (!MayMoveSideways(nowMs)) return nullptr;
    moveCounter_ += kMoveCharge;
    ++movesSent_;
    return Key(held.x > plan.column ? "LEFT" : "RIGHT", Waiting::PieceUpdate, nowMs);
  }
  aligned = true;
  return nullptr;
}

const char* BotBrain::Key(const char* command, Waiting waitFor, long long nowMs) {
  nextKeyAt_ = nowMs + level_.keyGapMs;
  return Send(command, waitFor, nowMs);
}

// What a person would have noticed by now: a new piece in hand, or an
// opposing piece that has started towards an open path. Either takes the
// reaction time before the bot acts on it.
void BotBrain::NoticeChanges(const GameView& view, const PieceState& held, long long nowMs) {
  const PlayerState& own = view.Player(Side::Own);
  if (own.heldEntry != heldEntrySeen_ || held.type != heldTypeSeen_) {
    heldEntrySeen_ = own.heldEntry;
    heldTypeSeen_ = held.type;
    planned_ = false;
    noticeAt_ = nowMs + Between(level_.reactionMinMs, level_.reactionMaxMs);
  }
  unsigned threats = ThreatColumns(view);
  if (threats != threatsSeen_) {
    // A danger that appeared makes the bot think again; one that went away
    // changes nothing it is doing.
    if ((threats & ~threatsSeen_) != 0 && planned_) {
      planned_ = false;
      long long noticed = nowMs + Between(level_.reactionMinMs, level_.reactionMaxMs);
      if (noticed > noticeAt_) noticeAt_ = noticed;
    }
    threatsSeen_ = threats;
  }
}

Placement BotBrain::PlanLikeAPerson(const GameView& view, int type) {
  unsigned salt = seed_ + pieceSerial_;
  if (Between(1, 100) <= level_.mistakePercent) {
    Placement careless = AnyHarmlessPlacement(view, type, static_cast<unsigned>(Between(0, 1 << 20)));
    if (careless.valid) return careless;
  }
  bool seeThreats = Between(1, 100) > level_.blindPercent;
  return ChoosePlacement(view, type, salt, seeThreats);
}

const char* BotBrain::NextHumanCommand(const GameView& view, long long nowMs) {
  const PlayerState& own = view.Player(Side::Own);
  const PieceState* held = view.HeldPiece(Side::Own);
  if (held == nullptr) {
    heldEntrySeen_ = -1;
    planned_ = false;
    // Fetching the next piece needs no thought, only a key.
    if (nowMs < nextKeyAt_) return nullptr;
    const char* command = ChooseSlot(view, nowMs);
    if (command != nullptr) nextKeyAt_ = nowMs + level_.keyGapMs;
    return command;
  }
  NoticeChanges(view, *held, nowMs);
  if (nowMs < noticeAt_ || nowMs < nextKeyAt_) return nullptr;
  if (!planned_) {
    plan_ = PlanLikeAPerson(view, held->type);
    planned_ = true;
    if (selectionsForPiece_ < level_.exchanges && NextSlotDoesBetter(view, plan_, seed_ + pieceSerial_)) {
      ++selectionsForPiece_;
      return Key("SELECTIONRIGHT", Waiting::SlotUpdate, nowMs);
    }
  }
  if (!plan_.valid) return nullptr;
  bool aligned = false;
  if (const char* key = Steer(*held, plan_, nowMs, aligned)) return key;
  if (!aligned || !own.canShoot || nowMs < nextShotAt_) return nullptr;
  // The plan may have gone stale while the bot waited: a person looks once
  // more before letting go, but does not start over.
  TravelOutcome outcome = SimulateTravel(view, Side::Own, held->type, held->angle, held->x);
  if (!outcome.reachesEnemyEnd && LiesInHomeRows(view.IndexOf(Side::Own), held->type, held->angle, outcome.restRow)) {
    if (stuckSince_ < 0) stuckSince_ = nowMs;
    if (nowMs - stuckSince_ < kConcedeAfterMs) {
      planned_ = false;  // look for another place
      return nullptr;
    }
  }
  stuckSince_ = -1;
  ++shotsSent_;
  ++pieceSerial_;
  selectionsForPiece_ = 0;
  nextShotAt_ = nowMs + Between(level_.shotGapMinMs, level_.shotGapMaxMs);
  return Key("SHOOT", Waiting::ShotAnswer, nowMs);
}

void BotBrain::OnMessage(const ServerMessage& message, const GameView& view) {
  (void)view;
  switch (waiting_) {
    case Waiting::PieceUpdate:
      if (message.kind == MessageKind::YourBlock || message.kind == MessageKind::YourBlockDeleted)
        waiting_ = Waiting::Nothing;
      break;
    case Waiting::SlotUpdate:
      if (message.kind == MessageKind::YourSlots) waiting_ = Waiting::Nothing;
      break;
    case Waiting::ShotAnswer:
      if (message.kind == MessageKind::YouNoShoot) waiting_ = Waiting::Nothing;
      break;
    case Waiting::Nothing:
      break;
  }
  if (message.kind == MessageKind::NewGame) {
    waiting_ = Waiting::Nothing;
    moveCounter_ = 0;
    selectionsForPiece_ = 0;
    stuckSince_ = -1;
    heldEntrySeen_ = -1;
    planned_ = false;
    noticeAt_ = 0;
    nextKeyAt_ = 0;
    nextShotAt_ = 0;
  }
}

}  // namespace tessarin
