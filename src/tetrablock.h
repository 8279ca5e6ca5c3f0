// A piece in play: a shape at an angle whose 4x4 box stands at a board
// position, tested against the walls and the settled cells of the shared board.
#pragma once

#include <SDL.h>

const int kBoardRows = 28;
const int kBoardColumns = 14;

// Each player's end of the board. Player 0 launches at the bottom, the box
// of a new piece on rows 24..27, and shoots towards row 0; player 1 launches
// on rows 0..3 and shoots towards row 27. The four rows of a player's end are
// its home rows: a cell settled there loses the game for that player.
const int kHomeRows = 4;
const int kLaunchColumn = 5;
inline int LaunchRow(int p) { return p == 0 ? kBoardRows - kHomeRows : 0; }
inline int FirstHomeRow(int p) { return LaunchRow(p); }
inline int LastHomeRow(int p) { return LaunchRow(p) + kHomeRows - 1; }

// A piece wins for its player once it comes this near the opponent's end:
// the top of one of player 0's pieces reaches row 4, or the bottom of one of
// player 1's reaches row 24 (just inside each home rows' edge).
const int kPlayer0WinRow = kHomeRows;
const int kPlayer1WinRow = kBoardRows - kHomeRows;

// Lightning moves pieces in flight with the board, but never past these rows,
// so that no piece in flight is pushed into either end.
const int kLightningFirstRow = 2;
const int kLightningLastRow = 22;

class tetrablock {
 public:
  int dropspeed;      // frames per one-row step once launched
  int dropdirection;  // -1 towards row 0, +1 towards row 27
  int droptimer;      // frames until the next step
  int x;              // board column of box column 0
  int y;              // board row of box row 0
  int type;           // 1..7
  int angle;          // 0..3

  tetrablock(int x, int y, int type, Sint8* blockmap);
  explicit tetrablock(Sint8* blockmap);
  tetrablock();

  int GetX() const { return x; }
  int GetY() const { return y; }
  int GetAngle() const { return angle; }
  int GetType() const { return type; }
  void SetX(int value) { x = value; }
  void SetY(int value) { y = value; }
  void SetAngle(int value) { angle = value; }
  void SetType(int value) { type = value; }
  void SetUsed(bool b) { inuse = b; }
  bool IsUsed() const { return inuse; }
  bool Launched() const { return falling; }

  // Launches the piece: it steps one row every `speed` frames in `direction`.
  void SetSpeed(int speed, int direction);

  Sint8 GetBlock(int column, int row) const;
  void SetBlock(int column, int row, char c);

  // 1 when a filled cell at column `column` would lie left of column 0, 2 when
  // right of column 13, 0 inside; the first such cell found decides.
  int CollideHorizontalWalls(int column, int row) const;
  // Whether a filled cell at (column, row) would leave rows 0..27 or meet a
  // settled cell. Columns are not tested.
  bool CollideBlocks(int column, int row) const;
  // Board rows of the filled cells nearest to row 0 and to row 27.
  int GetMinY() const;
  int GetMaxY() const;

  bool MoveLeft();
  bool MoveRight();

  // Writes the piece's colour into the board cells it covers.
  void Fossilize();
  // Writes `value` into the same cells of another board-shaped map.
  void Fossilize(Sint8* bmap, int value);

 private:
  Sint8* blockmap = nullptr;
  bool falling = false;
  bool inuse = false;

  bool Filled(int column, int row) const;
};
