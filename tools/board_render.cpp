#include "board_render.h"

#include <cstdio>
#include <cstring>

#include "piece_shapes.h"

namespace tessarin {
namespace {

// Cell contents once the pieces in play are laid over the board.
enum CellOwner { kEmpty = 0, kSettled = 1, kFlying = 2, kHeld = 3 };

struct Canvas {
  int colour[kBoardRows][kBoardColumns];
  int owner[kBoardRows][kBoardColumns];
};

// ANSI background colour for each piece type 1..7.
const int kBackground[8] = {0, 45, 42, 41, 43, 44, 46, 47};

void LayPiece(const PieceState& piece, Canvas& canvas) {
  if (!piece.present) return;
  for (int c = 0; c < kBoxSize; ++c) {
    for (int r = 0; r < kBoxSize; ++r) {
      if (!ShapeCellFilled(piece.type, piece.angle, c, r)) continue;
      int x = piece.x + c;
      int y = piece.y + r;
      if (x < 0 || x >= kBoardColumns || y < 0 || y >= kBoardRows) continue;
      canvas.colour[y][x] = piece.type;
      canvas.owner[y][x] = piece.launched ? kFlying : kHeld;
    }
  }
}

void BuildCanvas(const GameView& view, Canvas& canvas) {
  for (int y = 0; y < kBoardRows; ++y) {
    for (int x = 0; x < kBoardColumns; ++x) {
      canvas.colour[y][x] = view.Cell(x, y);
      canvas.owner[y][x] = canvas.colour[y][x] > 0 ? kSettled : kEmpty;
    }
  }
  for (int side = 0; side < 2; ++side)
    for (const PieceState& piece : view.Player(static_cast<Side>(side)).pieces) LayPiece(piece, canvas);
}

void AppendCell(int colour, int owner, const RenderStyle& style, ScreenText& out) {
  if (owner == kEmpty) {
    out.Append(" .");
    return;
  }
  const char* glyph = owner == kSettled ? "  " : (owner == kFlying ? "[]" : "<>");
  if (style.color) {
    out.Appendf("\x1b[30;%dm%s\x1b[0m", kBackground[colour], glyph);
    return;
  }
  char letter = PieceLetter(colour);
  if (owner == kSettled) {
    out.Appendf("%c%c", letter, letter);
  } else {
    // Pieces in play in lower case, so they stand out from settled cells.
    char lower = static_cast<char>(letter - 'A' + 'a');
    out.Appendf("%c%c", owner == kFlying ? lower : '<', lower);
  }
}

void AppendSlots(const PlayerState& player, const RenderStyle& style, ScreenText& out) {
  out.Append("slots ");
  for (int i = 0; i < kSlotCount; ++i) {
    int type = player.slots[i];
    bool selected = i == player.selection;
    out.Append(selected ? "[" : " ");
    if (type == 0) {
      out.Append("-");
    } else if (style.color) {
      out.Appendf("\x1b[30;%dm%c\x1b[0m", kBackground[type], PieceLetter(type));
    } else {
      out.Appendf("%c", PieceLetter(type));
    }
    out.Append(selected ? "]" : " ");
  }
}

const char* DisplayNick(const PlayerState& player, int index) {
  if (player.nick[0] != '\0') return player.nick;
  return index == 0 ? "player 0" : "player 1";
}

void AppendTime(const GameView& view, ScreenText& out) {
  if (!view.TimeKnown()) {
    out.Append("time left  --:--");
    return;
  }
  int seconds = view.TimeLeftFrames() > 0 ? view.TimeLeftFrames() / 100 : 0;
  out.Appendf("time left  %d:%02d", seconds / 60, seconds % 60);
  if (view.TimeStep() > 1) out.Appendf("  (clock x%d, nobody shoots)", view.TimeStep());
}

void AppendResult(const GameView& view, ScreenText& out) {
  switch (view.Result()) {
    case GameResult::Undecided:
      out.Append(view.GetPresence() == Presence::Playing ? "game running" : "waiting for players");
      break;
    case GameResult::OwnWon:
      out.Appendf("RESULT: %s wins", DisplayNick(view.PlayerByIndex(view.OwnIndex()), view.OwnIndex()));
      break;
    case GameResult::EnemyWon:
      out.Appendf("RESULT: %s wins", DisplayNick(view.PlayerByIndex(1 - view.OwnIndex()), 1 - view.OwnIndex()));
      break;
  }
}

// The text beside board row `row`: player 1's panel at the top, player 0's at
// the bottom, the game in between.
void AppendPanelLine(const GameView& view, int row, const RenderStyle& style, ScreenText& out) {
  int index = row < 14 ? 1 : 0;
  int line = row < 14 ? row : row - 22;
  const PlayerState& player = view.PlayerByIndex(index);
  out.Append("   ");
  switch (line) {
    case 0:
      out.Appendf("%s (player %d)%s", DisplayNick(player, index), index,
                  index == 0 ? "  ^ shoots up" : "  v shoots down");
      return;
    case 1: out.Appendf("score %d   lines %d", player.score, player.lines); return;
    case 2: out.Appendf("ping %d ms", player.ping); return;
    case 3: AppendSlots(player, style, out); return;
    case 4:
      out.Appendf("holds %c   %s%s", player.heldType > 0 ? PieceLetter(player.heldType) : '-',
                  player.canShoot ? "may shoot" : "reloading", player.wantsNewGame ? "   wants a new game" : "");
      return;
    default:
      break;
  }
  if (row == 7) AppendTime(view, out);
  if (row == 8) AppendResult(view, out);
  if (row == 11) out.Append("chat:");
  if (row >= 12 && row < 12 + kChatLines && row - 12 < view.ChatCount()) {
    char shown[61];
    std::snprintf(shown, sizeof shown, "%s", view.ChatLine(row - 12));
    // Chat is relayed byte for byte; keep control bytes off the terminal.
    for (char* c = shown; *c; ++c)
      if (static_cast<unsigned char>(*c) < 32 || *c == 127) *c = '?';
    out.Appendf("  %s", shown);
  }
}

}  // namespace

char PieceLetter(int type) {
  static const char kLetters[] = "?TSZLJIO";
  return (type >= 1 && type <= 7) ? kLetters[type] : '?';
}

void RenderScreen(const GameView& view, const RenderStyle& style, ScreenText& out) {
  Canvas canvas;
  BuildCanvas(view, canvas);
  out.Clear();
  out.Append(" Tessarin spectator\n");
  out.Append(" +----------------------------+\n");
  for (int y = 0; y < kBoardRows; ++y) {
    out.Append(" |");
    for (int x = 0; x < kBoardColumns; ++x) AppendCell(canvas.colour[y][x], canvas.owner[y][x], style, out);
    out.Append("|");
    AppendPanelLine(view, y, style, out);
    out.Append("\n");
  }
  out.Append(" +----------------------------+\n");
}

}  // namespace tessarin
