#include "board_render.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "piece_shapes.h"

namespace tessarin {
namespace {

// Cell contents once the pieces in play are laid over the board.
enum CellOwner { kEmpty = 0, kSettled = 1, kFlying = 2, kHeld = 3 };

struct Canvas {
  int colour[kBoardRows][kBoardColumns];
  int owner[kBoardRows][kBoardColumns];
};

// ANSI colour number (30 + n foreground, 40 + n background) of piece types 1..7.
const int kColourNumber[8] = {0, 5, 2, 1, 3, 4, 6, 7};
// Marks on pieces in play must read on every colour: white on the dark ones
// (magenta, red, blue), black on the light ones.
const char* const kMarkColour[8] = {"30", "1;97", "30", "1;97", "30", "1;97", "30", "30"};

// Board width in text: " |" + two characters per column + "|".
constexpr int kBoardTextWidth = 2 + 2 * kBoardColumns + 1;
constexpr int kPanelGap = 3;
constexpr int kPanelWidth = kScreenColumns - 1 - kBoardTextWidth - kPanelGap;
constexpr int kFooterWidth = kScreenColumns - 2;
constexpr int kTallPanelLines = kBoardRows;
constexpr int kCompactPanelLines = kBoardRows / 2;

const char kHelpMoves[] = "keys: <- -> move  ^ rotate  space shoot";
const char kHelpOthers[] = "a d slot  n new game  t chat  q quit";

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

// The board row shown on screen row `screenRow` (0 at the top).
int BoardRowAt(int screenRow, const RenderStyle& style) {
  return style.flipRows ? kBoardRows - 1 - screenRow : screenRow;
}

void AppendCell(int colour, int owner, const RenderStyle& style, std::string& out) {
  if (owner == kEmpty) {
    out += " .";
    return;
  }
  const char* glyph = owner == kSettled ? "  " : (owner == kFlying ? "[]" : "<>");
  if (style.color) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "\x1b[%s;%dm%s\x1b[0m", owner == kSettled ? "30" : kMarkColour[colour],
                  40 + kColourNumber[colour], glyph);
    out += cell;
    return;
  }
  char letter = PieceLetter(colour);
  if (owner == kSettled) {
    out += letter;
    out += letter;
  } else {
    // Pieces in play in lower case, so they stand out from settled cells.
    char lower = static_cast<char>(letter - 'A' + 'a');
    out += owner == kFlying ? lower : '<';
    out += lower;
  }
}

// The colour number of half a text cell: pieces in play in the bright
// variant, so they stand out from settled cells; -1 for an empty cell.
int HalfColour(int colour, int owner) {
  if (owner == kEmpty) return -1;
  return kColourNumber[colour] + (owner == kSettled ? 0 : 60);
}

// Two board cells, one above the other, in one text cell two characters
// wide: the upper half block in the upper cell's colour on the lower cell's.
void AppendHalfCells(int upper, int lower, std::string& out) {
  char cell[48];
  if (upper < 0 && lower < 0) {
    out += " .";
  } else if (lower < 0) {
    std::snprintf(cell, sizeof cell, "\x1b[%dm\u2580\u2580\x1b[0m", 30 + upper);
    out += cell;
  } else if (upper < 0) {
    std::snprintf(cell, sizeof cell, "\x1b[%dm\u2584\u2584\x1b[0m", 30 + lower);
    out += cell;
  } else {
    std::snprintf(cell, sizeof cell, "\x1b[%d;%dm\u2580\u2580\x1b[0m", 30 + upper, 40 + lower);
    out += cell;
  }
}

void AppendTallBoardLine(const Canvas& canvas, int screenRow, const RenderStyle& style, std::string& out) {
  int y = BoardRowAt(screenRow, style);
  for (int x = 0; x < kBoardColumns; ++x) AppendCell(canvas.colour[y][x], canvas.owner[y][x], style, out);
}

void AppendCompactBoardLine(const Canvas& canvas, int textLine, const RenderStyle& style, std::string& out) {
  int upperRow = BoardRowAt(2 * textLine, style);
  int lowerRow = BoardRowAt(2 * textLine + 1, style);
  for (int x = 0; x < kBoardColumns; ++x) {
    AppendHalfCells(HalfColour(canvas.colour[upperRow][x], canvas.owner[upperRow][x]),
                    HalfColour(canvas.colour[lowerRow][x], canvas.owner[lowerRow][x]), out);
  }
}

// Text from the server (names, chat) is relayed byte for byte: control bytes
// are kept off the terminal, and the text is cut to its room on screen.
std::string Printable(const char* text, int room) {
  std::string shown;
  for (const char* c = text; *c && static_cast<int>(shown.size()) < room; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    shown += (byte < 32 || byte == 127) ? '?' : *c;
  }
  return shown;
}

std::string DisplayNick(const char* nick, int index) {
  if (nick[0] != '\0') return Printable(nick, kMaxNickLength);
  return index == 0 ? "player 0" : "player 1";
}

std::string SlotsText(const PlayerState& player, const RenderStyle& style) {
  std::string out = "slots ";
  for (int i = 0; i < kSlotCount; ++i) {
    int type = player.slots[i];
    bool selected = i == player.selection;
    out += selected ? "[" : " ";
    if (type == 0) {
      out += "-";
    } else if (style.color) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "\x1b[%s;%dm%c\x1b[0m", kMarkColour[type], 40 + kColourNumber[type],
                    PieceLetter(type));
      out += cell;
    } else {
      out += PieceLetter(type);
    }
    out += selected ? "]" : " ";
  }
  return out;
}

// The five lines about one player; `atBottom` says which way it shoots.
void AddPlayerBlock(const GameView& view, int index, bool atBottom, const RenderStyle& style, std::string* lines) {
  const PlayerState& player = view.PlayerByIndex(index);
  char text[160];
  std::snprintf(text, sizeof text, "%s (player %d%s)  %s", DisplayNick(player.nick, index).c_str(), index,
                index == style.seat ? ", you" : "", atBottom ? "^ shoots up" : "v shoots down");
  lines[0] = text;
  std::snprintf(text, sizeof text, "score %d   lines %d", player.score, player.lines);
  lines[1] = text;
  std::snprintf(text, sizeof text, "ping %d ms", player.ping);
  lines[2] = text;
  lines[3] = SlotsText(player, style);
  std::snprintf(text, sizeof text, "holds %c   %s%s", player.heldType > 0 ? PieceLetter(player.heldType) : '-',
                player.canShoot ? "may shoot" : "reloading", player.wantsNewGame ? "   wants a new game" : "");
  lines[4] = text;
}

std::string TimeText(const GameView& view) {
  if (!view.TimeKnown()) return "time left  --:--";
  int seconds = view.TimeLeftFrames() > 0 ? view.TimeLeftFrames() / 100 : 0;
  char text[80];
  std::snprintf(text, sizeof text, "time left  %d:%02d%s", seconds / 60, seconds % 60,
                view.TimeStep() > 1 ? "  (clock fast, nobody shoots)" : "");
  return text;
}

std::string ResultText(const GameView& view, const RenderStyle& style) {
  switch (view.Result()) {
    case GameResult::Undecided:
      if (view.GetPresence() == Presence::Playing) return "game running";
      return style.seat >= 0 ? "waiting for an opponent" : "waiting for players";
    case GameResult::OwnWon:
    case GameResult::EnemyWon: {
      int winner = view.LastFinishedGame().winnerIndex;
      return "RESULT: " + DisplayNick(view.PlayerByIndex(winner).nick, winner) + " wins";
    }
  }
  return "";
}

std::string LastGameText(const GameView& view) {
  char summary[96];
  FormatLastGame(view.LastFinishedGame(), summary, sizeof summary);
  return summary[0] == '\0' ? std::string() : std::string("last game: ") + summary;
}

std::string DraftText(const RenderStyle& style, int room) {
  if (style.chatDraft == nullptr) return style.seat >= 0 ? "t: chat" : "";
  // Show the end of a long line, where the typing happens.
  const char* draft = style.chatDraft;
  int length = static_cast<int>(std::strlen(draft));
  int keep = room - 6;
  if (length > keep) draft += length - keep;
  return "say: " + Printable(draft, keep) + "_";
}

// Writes " |board|   panel" lines or a border; `panel` may be shorter than
// the board, and the caller fills every text line of it.
void EmitLine(const std::string& board, const std::string& panel, ScreenText& out) {
  out.Append(" |");
  out.Append(board.c_str());
  out.Append("|");
  if (!panel.empty()) {
    out.Append("   ");
    // Plain text is cut to the panel; coloured lines are short by make.
    bool plain = panel.find('\x1b') == std::string::npos;
    out.Append(plain ? panel.substr(0, kPanelWidth).c_str() : panel.c_str());
  }
  out.Append("\n");
}

void EmitBorder(ScreenText& out) { out.Append(" +----------------------------+\n"); }

void EmitTitle(const GameView& view, const RenderStyle& style, ScreenText& out) {
  if (style.seat < 0) {
    out.Append(" Tessarin spectator\n");
    return;
  }
  const PlayerState& me = view.PlayerByIndex(style.seat);
  out.Appendf(" Tessarin: %s playing as player %d\n", DisplayNick(me.nick, style.seat).c_str(), style.seat);
}

using BoardLineWriter = void (*)(const Canvas&, int, const RenderStyle&, std::string&);

// The title, then the board in its frame with the panel beside it.
void EmitFramedBoard(const GameView& view, const Canvas& canvas, const RenderStyle& style, BoardLineWriter writeLine,
                     const std::string* panel, int lines, ScreenText& out) {
  EmitTitle(view, style, out);
  EmitBorder(out);
  for (int line = 0; line < lines; ++line) {
    std::string board;
    writeLine(canvas, line, style, board);
    EmitLine(board, panel[line], out);
  }
  EmitBorder(out);
}

// The player whose end of the board is at the top of the screen.
int TopIndex(const RenderStyle& style) { return style.flipRows ? 0 : 1; }

void RenderTall(const GameView& view, const Canvas& canvas, const RenderStyle& style, ScreenText& out) {
  std::string panel[kTallPanelLines];
  AddPlayerBlock(view, TopIndex(style), false, style, panel);
  panel[7] = TimeText(view);
  panel[8] = ResultText(view, style);
  panel[9] = LastGameText(view);
  const char* reason = EndReasonText(view.LastFinishedGame().reason);
  if (!panel[9].empty() && *reason) panel[10] = std::string("  ") + reason;
  panel[11] = "chat:";
  for (int i = 0; i < view.ChatCount() && i < kChatLines; ++i)
    panel[12 + i] = "  " + Printable(view.ChatLine(i), kPanelWidth - 2);
  panel[18] = DraftText(style, kPanelWidth);
  if (style.keyHelp) {
    panel[19] = kHelpMoves;
    panel[20] = kHelpOthers;
  }
  AddPlayerBlock(view, 1 - TopIndex(style), true, style, panel + 22);

  EmitFramedBoard(view, canvas, style, AppendTallBoardLine, panel, kTallPanelLines, out);
}

void RenderCompact(const GameView& view, const Canvas& canvas, const RenderStyle& style, ScreenText& out) {
  std::string panel[kCompactPanelLines];
  AddPlayerBlock(view, TopIndex(style), false, style, panel);
  panel[6] = TimeText(view);
  panel[7] = ResultText(view, style);
  AddPlayerBlock(view, 1 - TopIndex(style), true, style, panel + 9);

  EmitFramedBoard(view, canvas, style, AppendCompactBoardLine, panel, kCompactPanelLines, out);
  // Under the board: the last result, the newest chat, the draft and keys.
  std::string lastGame = LastGameText(view);
  const char* reason = EndReasonText(view.LastFinishedGame().reason);
  if (!lastGame.empty() && *reason) lastGame += std::string(", ") + reason;
  out.Appendf(" %s\n", lastGame.c_str());
  constexpr int kChatShown = 4;
  int first = view.ChatCount() > kChatShown ? view.ChatCount() - kChatShown : 0;
  for (int i = 0; i < kChatShown; ++i) {
    std::string line = first + i < view.ChatCount() ? Printable(view.ChatLine(first + i), kFooterWidth - 7) : "";
    out.Appendf(" %s%s\n", i == 0 ? "chat: " : "      ", line.c_str());
  }
  out.Appendf(" %s\n", DraftText(style, kFooterWidth).c_str());
  if (style.keyHelp) out.Appendf(" %s   %s", kHelpMoves, kHelpOthers);
}

}  // namespace

bool FitStyleToTerminal(int columns, int rows, bool utf8, RenderStyle& style, int& needColumns, int& needRows) {
  bool compactPossible = style.color && utf8;
  needColumns = kScreenColumns;
  needRows = compactPossible ? kCompactScreenRows : kTallScreenRows;
  if (columns < kScreenColumns) return false;
  if (rows >= kTallScreenRows) {
    style.halfBlocks = false;
    return true;
  }
  if (compactPossible && rows >= kCompactScreenRows) {
    style.halfBlocks = true;
    return true;
  }
  return false;
}

char PieceLetter(int type) {
  static const char kLetters[] = "?TSZLJIO";
  return (type >= 1 && type <= 7) ? kLetters[type] : '?';
}

void RenderScreen(const GameView& view, const RenderStyle& style, ScreenText& out) {
  Canvas canvas;
  BuildCanvas(view, canvas);
  out.Clear();
  if (style.halfBlocks && style.color) {
    RenderCompact(view, canvas, style, out);
  } else {
    RenderTall(view, canvas, style, out);
  }
}

void RenderTooSmall(int needColumns, int needRows, bool utf8, ScreenText& out) {
  out.Clear();
  out.Appendf("terminal too small (need %d %s %d)", needColumns, utf8 ? "\u00d7" : "x", needRows);
}

void FormatLastGame(const FinishedGame& game, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  if (!game.known) return;
  int winner = game.winnerIndex;
  std::snprintf(out, capacity, "%s won %d : %d", DisplayNick(game.nicks[winner], winner).c_str(),
                game.scores[winner], game.scores[1 - winner]);
}

const char* EndReasonText(EndReason reason) {
  switch (reason) {
    case EndReason::TimeUp: return "time up";
    case EndReason::HomeRowReached: return "home row reached";
    case EndReason::FarEndReached: return "a piece reached the far end";
    case EndReason::Unknown: break;
  }
  return "";
}

void FormatLastGameLine(const FinishedGame& game, char* out, std::size_t capacity) {
  char summary[96];
  FormatLastGame(game, summary, sizeof summary);
  const char* reason = EndReasonText(game.reason);
  if (summary[0] == '\0') {
    std::snprintf(out, capacity, "no game finished");
  } else {
    std::snprintf(out, capacity, "last game: %s%s%s", summary, *reason ? ", " : "", reason);
  }
}

}  // namespace tessarin
