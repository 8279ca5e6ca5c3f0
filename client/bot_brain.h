// The playing mind of tessarin-bot.
//
// Strategy, in order of importance:
//  1. Never shoot a piece that would settle in our own home rows (that loses).
//  2. Stop an enemy piece that has a free path to our end: put a piece in its
//     columns so the two meet and settle in the middle.
//  3. Otherwise shoot where a piece travels furthest: a free path to the
//     enemy's end wins; full rows score.
//  4. When no shot is safe for a few seconds, the board is locked: with equal
//     scores such a game would never end, so the bot concedes by shooting.
// The bot steers towards the chosen angle and column one command at a time
// and waits for the server's answer before sending the next, so it always
// acts on the state the server has.
//
// Below its top level the bot plays like a person of some skill: it notices a
// new piece or a new danger only after a reaction time, presses one key at a
// time, leaves seconds between its shots, sometimes overlooks the opponent's
// pieces, and sometimes aims a piece at a harmless but useless place.
#pragma once

#include <random>

#include "game_view.h"

namespace tessarin {

constexpr int kWeakestLevel = 1;
constexpr int kStrongestLevel = 5;

struct BotLevel {
  int level;
  int reactionMinMs;     // from a new piece or a new danger to the first key
  int reactionMaxMs;
  int keyGapMs;          // between two keys
  int shotGapMinMs;      // between two shots
  int shotGapMaxMs;
  int exchanges;         // times a piece may be exchanged for a better slot
  int blindPercent;      // plans that overlook the opponent's pieces
  int mistakePercent;    // pieces aimed at a random place that does not lose
};

// The settings of a level, 1..5; a level out of range reads as the nearest.
const BotLevel& LevelSettings(int level);

struct Placement {
  bool valid = false;
  int angle = 0;
  int column = 0;
  long score = 0;
};

// Where a piece of `type` at `angle`, held at `column` on `side`'s launch
// row, would come to rest if shot now: the board row of its box, or the row
// at which it wins. Other pieces in flight are not considered.
struct TravelOutcome {
  int restRow = 0;
  bool reachesEnemyEnd = false;
};
TravelOutcome SimulateTravel(const GameView& view, Side side, int type, int angle, int column);

// True when a piece of `type`/`angle` with its box at `column` lies within
// the side walls.
bool FitsBetweenWalls(int type, int angle, int column);

// The best placement for a piece of `type` held by our side. A non-zero
// `salt` breaks ties between equally good placements differently for each
// salt, so that two bots do not aim every piece at the same columns.
Placement ChoosePlacement(const GameView& view, int type, unsigned salt = 0);

// The same, blind to the opponent's pieces when `seeThreats` is false.
Placement ChoosePlacement(const GameView& view, int type, unsigned salt, bool seeThreats);

// A placement drawn with equal odds among those that do not settle the piece
// in our home rows; `draw` picks one. Invalid when none exists.
Placement AnyHarmlessPlacement(const GameView& view, int type, unsigned draw);

// Columns (bit set) of opposing pieces in flight that nothing would stop.
unsigned ThreatColumns(const GameView& view);

class BotBrain {
 public:
  // `seed` varies the bot's choice among equally good placements and, below
  // the top level, its timing and mistakes.
  explicit BotBrain(unsigned seed = 0, int level = kStrongestLevel)
      : seed_(seed), level_(LevelSettings(level)), random_(seed) {}

  // The command to send now, or nullptr to wait. `nowMs` is a monotonic clock.
  const char* NextCommand(const GameView& view, long long nowMs);

  // Tells the brain about a message that answers its pending command.
  void OnMessage(const ServerMessage& message, const GameView& view);

  // Moves sent so far, for the record.
  int MovesSent() const { return movesSent_; }
  int ShotsSent() const { return shotsSent_; }

 private:
  enum class Waiting { Nothing, PieceUpdate, SlotUpdate, ShotAnswer };

  bool MayMoveSideways(long long nowMs);
  const char* Send(const char* command, Waiting waitFor, long long nowMs);
  const char* ChooseSlot(const GameView& view, long long nowMs);
  const char* NextHumanCommand(const GameView& view, long long nowMs);
  void NoticeChanges(const GameView& view, const PieceState& held, long long nowMs);
  Placement PlanLikeAPerson(const GameView& view, int type);
  bool NextSlotDoesBetter(const GameView& view, const Placement& plan, unsigned salt) const;
  // The next key that brings the held piece to `plan`: ROTATE, LEFT or
  // RIGHT; nullptr when it must wait for the move allowance, or when the
  // piece stands as planned (`aligned` true).
  const char* Steer(const PieceState& held, const Placement& plan, long long nowMs, bool& aligned);
  // Sends a key, and keeps the next one at least the level's key gap away.
  const char* Key(const char* command, Waiting waitFor, long long nowMs);
  int Between(int low, int high);

  Waiting waiting_ = Waiting::Nothing;
  long long waitingUntil_ = 0;
  // Our estimate of the server's move counter: +13 per sideways move, -1 per
  // 10 ms frame; the server refuses a move while it is above 49.
  int moveCounter_ = 0;
  long long moveCounterAt_ = 0;
  int selectionsForPiece_ = 0;
  unsigned seed_;
  unsigned pieceSerial_ = 0;
  long long stuckSince_ = -1;  // since when no safe shot exists, -1: not stuck
  int movesSent_ = 0;
  int shotsSent_ = 0;

  // Below the top level.
  BotLevel level_;
  std::mt19937 random_;
  int heldEntrySeen_ = -1;
  int heldTypeSeen_ = 0;
  unsigned threatsSeen_ = 0;
  long long noticeAt_ = 0;   // the bot acts on what it saw from this time
  bool planned_ = false;
  Placement plan_;
  long long nextKeyAt_ = 0;
  long long nextShotAt_ = 0;
};

}  // namespace tessarin
