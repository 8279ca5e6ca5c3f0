#include "board_render.h"

#include <cstdio>
#include <cstring>

#include "piece_shapes.h"
#include "result_log.h"

namespace tessarin {
namespace {

// What a board cell holds once the pieces in play are laid over the board.
// "Bottom" is the player whose end is at the bottom of this screen.
enum Role { kEmpty = 0, kSettled, kBottomHeld, kBottomFlying, kTopHeld, kTopFlying };

// Indexed row first, in board rows, so flipping for the viewer happens only when a line is drawn.
// The colour is a shape type, not a terminal colour: kSettledColour translates it for settled
// cells, while a piece in play is coloured by its role alone.
struct Canvas {
  int colour[kBoardRows][kBoardColumns];
  int role[kBoardRows][kBoardColumns];
};

// Settled cells by the colour the board gives them (the shape's type). White
// and red are kept for the pieces in play, so that nothing settled looks like
// a piece that still moves.
const std::int8_t kSettledColour[8] = {kDefaultColour, kMagenta, kGreen, kCyan, kYellow, kBlue, kCyan, kYellow};
// These two follow the position on screen, not the player number: with flipRows set, player 1 is
// the white one.
const std::int8_t kBottomColour = kWhite;
const std::int8_t kTopColour = kRed;

constexpr int kHomeRows = 4;
// The row a piece must reach to win: player 0's pieces win with a cell in
// row 4, one short of player 1's home rows; player 1's with a cell in row
// 24, the first of player 0's home rows.
constexpr int kWinRow[2] = {4, 24};

// Screen geometry: " |" + two characters per column + "|", a gap, the panel.
constexpr int kFrameLeft = 1;
constexpr int kFrameRight = kFrameLeft + 1 + 2 * kBoardColumns;  // 30
constexpr int kPanelColumn = kFrameRight + 4;                    // 34
constexpr int kPanelWidth = kScreenColumns - 1 - kPanelColumn;   // 45
// The footer starts in column 1, so its 78 characters end in column 78 and leave the last of the
// 80 columns free.
constexpr int kFooterWidth = kScreenColumns - 2;
// The tall panel has a line for each of the 28 board rows, the compact one a line for every two,
// 14 in all.
constexpr int kTallPanelLines = kBoardRows;
constexpr int kCompactPanelLines = kBoardRows / 2;
constexpr int kFirstBoardLine = 2;

const char kHelpMoves[] = "keys: <- -> move  ^ rotate  space shoot";
// This line is exactly 45 characters, the whole panel width; PutPanelLine would cut a longer one.
const char kHelpOthers[] = "a d slot  n new game  t chat  ? rules  q quit";
const char kHelpSpectator[] = "keys: t chat  ? rules  q quit";
// All the keys in one line, under the compact layout.
const char kHelpOneLine[] = "<- -> move  ^ turn  space shoot  a d slot  n new game  t chat  ? rules  q quit";

CellStyle Style(std::int8_t fg, std::int8_t bg = kDefaultColour, std::uint8_t attributes = kPlain) {
  CellStyle style;
  style.fg = fg;
  style.bg = bg;
  style.attributes = attributes;
  return style;
}

const CellStyle kDimStyle = Style(kDefaultColour, kDefaultColour, kDim);

int BottomIndex(const RenderStyle& style) { return style.flipRows ? 1 : 0; }

// With 28 board rows this holds for rows 0 to 3 and 24 to 27. The test is symmetric, so a flipped
// board is shaded in the same places.
bool IsHomeRow(int row) { return row < kHomeRows || row >= kBoardRows - kHomeRows; }

// Tries each cell of the shape's box at the piece's offset and writes the filled ones over
// whatever the canvas holds. Cells outside the board are skipped, since the box may stick out:
// with x at -1, box column 0 is dropped and column 1 lands in board column 0.
void LayPiece(const PieceState& piece, bool bottom, Canvas& canvas) {
  if (!piece.present) return;
  int role = bottom ? (piece.launched ? kBottomFlying : kBottomHeld) : (piece.launched ? kTopFlying : kTopHeld);
  for (int c = 0; c < kBoxSize; ++c) {
    for (int r = 0; r < kBoxSize; ++r) {
      if (!ShapeCellFilled(piece.type, piece.angle, c, r)) continue;
      int x = piece.x + c;
      int y = piece.y + r;
      if (x < 0 || x >= kBoardColumns || y < 0 || y >= kBoardRows) continue;
      canvas.colour[y][x] = piece.type;
      canvas.role[y][x] = role;
    }
  }
}

void BuildCanvas(const GameView& view, const RenderStyle& style, Canvas& canvas) {
  for (int y = 0; y < kBoardRows; ++y) {
    for (int x = 0; x < kBoardColumns; ++x) {
      canvas.colour[y][x] = view.Cell(x, y);
      canvas.role[y][x] = canvas.colour[y][x] > 0 ? kSettled : kEmpty;
    }
  }
  // The pieces must come after the loop above, which writes every cell. Where cells overlap the
  // later write wins, so player 1's pieces cover player 0's.
  for (int index = 0; index < 2; ++index)
    for (const PieceState& piece : view.PlayerByIndex(index).pieces)
      LayPiece(piece, index == BottomIndex(style), canvas);
}

// The board row shown on screen row `screenRow` (0 at the top), and back.
int BoardRowAt(int screenRow, const RenderStyle& style) {
  // With 28 rows, a flipped screen row 4 is board row 27 - 4 = 23, and 23 leads back to 4. The
  // mapping is its own inverse, which is why ScreenRowOf can call it for the way back.
  return style.flipRows ? kBoardRows - 1 - screenRow : screenRow;
}
int ScreenRowOf(int boardRow, const RenderStyle& style) { return BoardRowAt(boardRow, style); }

bool IsBottomPiece(int role) { return role == kBottomHeld || role == kBottomFlying; }

// One board cell, two characters wide, in the tall layout.
void PutTallCell(int colour, int role, bool home, const RenderStyle& style, ScreenGrid& grid, int line, int column) {
  std::string glyphs;
  CellStyle look;
  // Held and flying pieces differ by their brackets, and so do the two players, so the picture can
  // still be read without colour.
  switch (role) {
    case kEmpty:
      glyphs = home ? (style.color && style.utf8 ? "\u2591\u2591" : " :") : " .";
      look = kDimStyle;
      break;
    case kSettled:
      if (style.color) {
        glyphs = "  ";
        look = Style(kBlack, kSettledColour[colour]);
      } else {
        // Without colour the shape's letter stands twice, so type 1 shows as TT.
        glyphs = std::string(2, PieceLetter(colour));
      }
      break;
    case kBottomHeld:
    case kBottomFlying:
      glyphs = role == kBottomHeld ? "<>" : "[]";
      look = style.color ? Style(kBlack, kBottomColour) : Style(kDefaultColour, kDefaultColour, kReverse);
      break;
    default:
      glyphs = role == kTopHeld ? "{}" : "()";
      look = style.color ? Style(kWhite, kTopColour, kBright | kBold) : Style(kDefaultColour, kDefaultColour, kBold);
      break;
  }
  grid.Put(line, column, glyphs, look);
}

// The colour of half a text cell in the compact layout, -1 when empty.
int HalfColour(int colour, int role) {
  if (role == kEmpty) return -1;
  if (role == kSettled) return kSettledColour[colour];
  return IsBottomPiece(role) ? kBottomColour : kTopColour;
}

// Two board cells, one above the other, in one text cell two characters
// wide: the upper half block in the upper cell's colour on the lower cell's.
// A piece in play is drawn as the foreground, where the bright colours are.
void PutHalfCells(int upperColour, int upperRole, int lowerColour, int lowerRole, bool home, ScreenGrid& grid,
                  int line, int column) {
  int upper = HalfColour(upperColour, upperRole);
  int lower = HalfColour(lowerColour, lowerRole);
  // This relies on the order of Role: the four roles of pieces in play come after kEmpty and
  // kSettled.
  bool upperBright = upperRole >= kBottomHeld;
  bool lowerBright = lowerRole >= kBottomHeld;
  // The upper block serves when only the upper half is filled, or when both are and the lower is
  // not the only one in play. Two settled cells therefore give an upper block, while a settled
  // cell above a held white piece gives a lower block with white as the foreground.
  if (upper < 0 && lower < 0) {
    grid.Put(line, column, home ? "\u2591\u2591" : " .", kDimStyle);
  } else if (lower < 0 || (upper >= 0 && !(lowerBright && !upperBright))) {
    // When the lower half is empty, its -1 goes in as the background.
    CellStyle look = Style(static_cast<std::int8_t>(upper), static_cast<std::int8_t>(lower),
                           upperBright ? kBright : kPlain);
    grid.Put(line, column, "\u2580\u2580", look);
  } else {
    CellStyle look = Style(static_cast<std::int8_t>(lower), static_cast<std::int8_t>(upper),
                           lowerBright ? kBright : kPlain);
    grid.Put(line, column, "\u2584\u2584", look);
  }
}

void PutTallBoardLine(const Canvas& canvas, int screenRow, const RenderStyle& style, ScreenGrid& grid, int line) {
  int y = BoardRowAt(screenRow, style);
  for (int x = 0; x < kBoardColumns; ++x)
    PutTallCell(canvas.colour[y][x], canvas.role[y][x], IsHomeRow(y), style, grid, line, kFrameLeft + 1 + 2 * x);
}

void PutCompactBoardLine(const Canvas& canvas, int textLine, const RenderStyle& style, ScreenGrid& grid, int line) {
  int upperRow = BoardRowAt(2 * textLine, style);
  int lowerRow = BoardRowAt(2 * textLine + 1, style);
  // Home rows come in pairs that share a text line.
  bool home = IsHomeRow(upperRow);
  // Ends up as the last held role found, going left to right and upper before lower. A line with
  // held pieces of both players thus gets one arrow, in the colour of the last one. Zero is kEmpty
  // and means no arrow.
  int heldRole = 0;
  for (int x = 0; x < kBoardColumns; ++x) {
    PutHalfCells(canvas.colour[upperRow][x], canvas.role[upperRow][x], canvas.colour[lowerRow][x],
                 canvas.role[lowerRow][x], home, grid, line, kFrameLeft + 1 + 2 * x);
    for (int row : {upperRow, lowerRow})
      if (canvas.role[row][x] == kBottomHeld || canvas.role[row][x] == kTopHeld) heldRole = canvas.role[row][x];
  }
  // Half blocks leave no room for a mark inside the piece: the held piece is
  // pointed at from beside the frame.
  if (heldRole != 0)
    grid.Put(line, kFrameRight + 1, "\u25c0", Style(heldRole == kBottomHeld ? kBottomColour : kTopColour,
                                                    kDefaultColour, kBright));
}

// Text from the server (names, chat) is relayed byte for byte: control bytes
// are kept off the terminal, shown as escapes, and the text is cut to its
// room on screen (never inside an escape).
std::string Printable(const char* text, int room) {
  std::string shown;
  for (const char* c = text; *c; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    std::string piece = IsControlByte(byte) ? ControlEscape(byte) : std::string(1, *c);
    if (static_cast<int>(shown.size() + piece.size()) > room) break;
    shown += piece;
  }
  return shown;
}

// An empty name falls back to the seat, so that labels built from it, such as the end labels,
// still say whose they are.
std::string DisplayNick(const char* nick, int index) {
  if (nick[0] != '\0') return Printable(nick, kMaxNickLength);
  return index == 0 ? "player 0" : "player 1";
}

// A line of the panel: plain text, or text with a coloured stretch.
struct PanelLine {
  // When looks is filled it needs one entry per byte of text, because PutPanelLine walks both with
  // the same counter. The single look is then ignored.
  std::string text;
  CellStyle look;
  // Slot letters and the like: per-character looks, when not empty.
  std::vector<CellStyle> looks;
};

PanelLine Plain(const std::string& text, CellStyle look = CellStyle()) {
  PanelLine line;
  line.text = text;
  line.look = look;
  return line;
}

PanelLine SlotsLine(const PlayerState& player, const RenderStyle& style) {
  PanelLine line;
  line.text = "slots ";
  // Gives the six characters of the label their looks. From here on, each character added to the
  // text must add one look as well.
  line.looks.assign(line.text.size(), CellStyle());
  for (int i = 0; i < kSlotCount; ++i) {
    int type = player.slots[i];
    bool selected = i == player.selection;
    // A slot takes three characters whether selected or not, so the letters keep their columns
    // when the selection moves: types 1 and 2 with the second selected read " T [S]".
    line.text += selected ? '[' : ' ';
    line.looks.push_back(CellStyle());
    line.text += type == 0 ? '-' : PieceLetter(type);
    line.looks.push_back(style.color && type > 0 ? Style(kSettledColour[type], kDefaultColour, kBold) : CellStyle());
    line.text += selected ? ']' : ' ';
    line.looks.push_back(CellStyle());
  }
  return line;
}

bool SlotsKnown(const PlayerState& player) {
  // All zeros count as unknown, and AddPlayerBlock then leaves out the slot and held lines. One
  // filled slot or a held piece is enough to show them.
  for (int type : player.slots)
    if (type != 0) return true;
  return player.heldType != 0;
}

// The five lines about one player; `atBottom` says which way it shoots.
void AddPlayerBlock(const GameView& view, int index, bool atBottom, const RenderStyle& style, PanelLine* lines) {
  // Writes somewhere in lines[0] to lines[4], so the caller must pass room for five. Entries that
  // are not set keep what the caller had there, an empty line in both layouts.
  const PlayerState& player = view.PlayerByIndex(index);
  bool playing = view.GetPresence() == Presence::Playing;
  // The seat is negative for a spectator, so neither player counts as their own.
  bool mine = index == style.seat;
  if (!playing && !mine) {
    // Nobody in that seat (yet, or any more): nothing to show but that.
    lines[0] = Plain(style.seat >= 0 ? "waiting for an opponent" : "waiting for a player", kDimStyle);
    return;
  }
  CellStyle nameLook = Style(atBottom ? kBottomColour : kTopColour, kDefaultColour,
                             static_cast<std::uint8_t>(style.color ? kBright | kBold : kBold));
  char text[160];
  std::snprintf(text, sizeof text, "%s (player %d%s)  %s", DisplayNick(player.nick, index).c_str(), index,
                mine ? ", you" : "", atBottom ? "^ shoots up" : "v shoots down");
  lines[0] = Plain(text, nameLook);
  // Unless the presence is Playing, the viewer's own block consists of the name alone.
  if (!playing) return;
  std::snprintf(text, sizeof text, "score %d   lines %d", player.score, player.lines);
  lines[1] = Plain(text);
  // 9999 is the server's "not measured yet".
  if (player.ping < 9999) {
    std::snprintf(text, sizeof text, "ping %d ms", player.ping);
    lines[2] = Plain(text);
  }
  if (SlotsKnown(player)) {
    lines[3] = SlotsLine(player, style);
    std::snprintf(text, sizeof text, "holds %c   %s%s", player.heldType > 0 ? PieceLetter(player.heldType) : '-',
                  player.canShoot ? "may shoot" : "reloading", player.wantsNewGame ? "   wants a new game" : "");
    lines[4] = Plain(text);
  } else if (player.wantsNewGame) {
    lines[4] = Plain("wants a new game");
  }
}

std::string TimeText(const GameView& view) {
  if (view.GetPresence() != Presence::Playing) return "";
  // After a new game the clock is unknown until the server's first report.
  if (!view.TimeKnown()) return "time left  --:--";
  // The clock counts 100 frames to the second: 6150 frames are 61 seconds and show as 1:01. Zero
  // and negative values show as 0:00.
  int seconds = view.TimeLeftFrames() > 0 ? view.TimeLeftFrames() / 100 : 0;
  char text[80];
  std::snprintf(text, sizeof text, "time left  %d:%02d%s", seconds / 60, seconds % 60,
                view.TimeStep() > 1 ? "  (clock fast, nobody shoots)" : "");
  return text;
}

std::string CauseText(const FinishedGame& game, int seat) {
  // The winner must be 0 or 1, because both it and 1 - winner index the names and scores.
  int winner = game.winnerIndex;
  int loser = 1 - winner;
  bool spectator = seat < 0;
  bool won = winner == seat;
  std::string winnerName = DisplayNick(game.nicks[winner], winner);
  std::string loserName = DisplayNick(game.nicks[loser], loser);
  // A seated viewer reads their own score first, a spectator the winner's. If player 1 wins by 300
  // to 200, seat 0 reads "200 : 300" and a spectator "300 : 200".
  int first = spectator ? game.scores[winner] : game.scores[seat];
  int second = spectator ? game.scores[loser] : game.scores[1 - seat];
  char score[48];
  std::snprintf(score, sizeof score, "%d : %d", first, second);
  switch (game.reason) {
    case EndReason::HomeRowReached:
      if (spectator) return "a cell settled in " + loserName + "'s home rows";
      return won ? "a cell settled in their home rows" : "a cell settled in your home rows";
    case EndReason::FarEndReached:
      if (spectator) return winnerName + "'s piece reached " + loserName + "'s end";
      return won ? "your piece reached their end" : "their piece reached your end";
    case EndReason::TimeUp: return std::string("time is up, ") + score;
    case EndReason::Unknown: break;
  }
  // With an unknown reason, the score alone stands for the cause.
  return score;
}

std::string Headline(const FinishedGame& game, int seat) {
  if (seat >= 0) return game.winnerIndex == seat ? "You won" : "You lost";
  return DisplayNick(game.nicks[game.winnerIndex], game.winnerIndex) + " won";
}

// The lines of a decided game: who won and how.
void AddResultLines(const FinishedGame& game, const RenderStyle& style, std::vector<PanelLine>& lines) {
  CellStyle look = Style(kDefaultColour, kDefaultColour, kBold);
  if (style.seat < 0) {
    int winner = game.winnerIndex;
    lines.push_back(Plain("RESULT: " + DisplayNick(game.nicks[winner], winner) + " wins", look));
    for (const std::string& part : WrapText(CauseText(game, -1), kPanelWidth)) lines.push_back(Plain(part, look));
  } else {
    for (const std::string& part : WrapText(ResultText(game, style.seat), kPanelWidth))
      lines.push_back(Plain(part, look));
  }
}

// A seat taken in a game that was over: the result is the previous
// holder's, never the newcomer's.
std::vector<PanelLine> DecidedBeforeSeatLines(const RenderStyle& style) {
  std::string text;
  if (style.seat >= 0) {
    text = kDecidedBeforeSeat;
  } else {
    const std::string& newcomer = style.results->Newcomer();
    text = "The game before " + (newcomer.empty() ? std::string("the new player") : Printable(newcomer.c_str(), kMaxNickLength)) +
           " sat down is over; a new one starts when both players ask";
  }
  std::vector<PanelLine> lines;
  for (const std::string& part : WrapText(text, kPanelWidth))
    lines.push_back(Plain(part, Style(kDefaultColour, kDefaultColour, kBold)));
  return lines;
}

// The state of the game in a few lines: running, waiting, or the result.
std::vector<PanelLine> StatusLines(const GameView& view, const RenderStyle& style) {
  std::vector<PanelLine> lines;
  bool decided = view.Result() != GameResult::Undecided;
  if (style.results != nullptr && decided && style.results->ArrivedDecided()) return DecidedBeforeSeatLines(style);
  const LoggedResult* shown = style.results != nullptr ? style.results->Shown(view, style.nowMs) : nullptr;
  if (!decided) {
    if (view.GetPresence() == Presence::Playing) {
      // The last result stays a while when the next game starts at once.
      lines.push_back(Plain(shown != nullptr ? "new game running; the last one:" : "game running"));
    } else {
      lines.push_back(Plain(style.seat >= 0 ? "waiting for an opponent" : "waiting for players"));
    }
    if (shown != nullptr) AddResultLines(shown->game, style, lines);
    return lines;
  }
  AddResultLines(shown != nullptr ? shown->game : view.LastFinishedGame(), style, lines);
  lines.push_back(Plain("n: new game (both players ask)", kDimStyle));
  return lines;
}

std::string LastGameText(const FinishedGame& game, const RenderStyle& style) {
  if (!game.known) return "";
  char summary[96];
  FormatLastGame(game, summary, sizeof summary);
  std::string cause = game.reason == EndReason::TimeUp ? "time is up" : CauseText(game, style.seat);
  if (game.reason == EndReason::Unknown) return std::string("last game: ") + summary;
  return std::string("last game: ") + summary + ", " + cause;
}

// The newest result this screen saw (with a log, never one from before the
// seat was taken).
std::string LastGameText(const GameView& view, const RenderStyle& style) {
  if (style.results == nullptr) return LastGameText(view.LastFinishedGame(), style);
  if (style.results->Recent().empty()) return "";
  return LastGameText(style.results->Recent().back().game, style);
}

std::string DraftText(const RenderStyle& style, int room) {
  // A null draft means that no line is being typed. An empty but non-null draft still shows the
  // prompt and the cursor mark.
  if (style.chatDraft == nullptr) return style.canChat ? "t: chat" : "";
  // Show the end of a long line, where the typing happens.
  std::string draft = style.chatDraft;
  // Six characters go to "say: " and the cursor mark. The 45 characters of the panel leave 39, so
  // a draft of 50 characters loses its first 11.
  int keep = room - 6;
  int length = Utf8Length(draft);
  if (length > keep) {
    // Drop whole characters from the front.
    int drop = length - keep;
    std::size_t i = 0;
    while (drop > 0 && i < draft.size()) {
      // Passes the lead byte; the inner loop then takes the continuation bytes, those of the form
      // 10xxxxxx, so the cut falls between two characters.
      ++i;
      while (i < draft.size() && (static_cast<unsigned char>(draft[i]) & 0xc0) == 0x80) ++i;
      --drop;
    }
    draft = draft.substr(i);
  }
  return "say: " + draft + "_";
}

// The chat, newest last, wrapped to `width`; at most `count` lines.
std::vector<std::string> ChatLines(const GameView& view, int width, int count) {
  std::vector<std::string> all;
  for (int i = 0; i < view.ChatCount(); ++i)
    for (const std::string& part : WrapText(view.ChatLine(i), width)) all.push_back(part);
  // The oldest lines are dropped: 7 wrapped lines with a count of 5 lose the first 2. The count
  // applies after wrapping, so a long message may lose only its beginning.
  if (static_cast<int>(all.size()) > count) all.erase(all.begin(), all.end() - count);
  return all;
}

void PutPanelLine(ScreenGrid& grid, int line, int column, int width, const PanelLine& panel) {
  if (panel.looks.empty()) {
    // WrapText returns at least one line, so front() is valid here. It breaks at a space where it
    // can, so the cut text may be shorter than the width.
    std::string text = panel.text;
    // Cut to the room by characters.
    if (Utf8Length(text) > width) text = WrapText(text, width).front();
    grid.Put(line, column, text, panel.look);
    return;
  }
  for (std::size_t i = 0; i < panel.text.size() && static_cast<int>(i) < width; ++i)
    grid.PutGlyph(line, column + static_cast<int>(i), static_cast<unsigned char>(panel.text[i]), panel.looks[i]);
}

void PutBorder(ScreenGrid& grid, int line) {
  // The corners land in columns 1 and 30, with 28 dashes between them, in line with the side
  // borders of the board lines.
  grid.Put(line, 0, " +" + std::string(2 * kBoardColumns, '-') + "+");
}

// Which end of the board is which, beside the borders.
void PutEndLabels(const GameView& view, const RenderStyle& style, ScreenGrid& grid, int topLine, int bottomLine) {
  int bottom = BottomIndex(style);
  std::string topLabel, bottomLabel;
  if (style.seat >= 0) {
    topLabel = "their end";
    bottomLabel = "your end";
  } else {
    topLabel = DisplayNick(view.PlayerByIndex(1 - bottom).nick, 1 - bottom) + "'s end";
    bottomLabel = DisplayNick(view.PlayerByIndex(bottom).nick, bottom) + "'s end";
  }
  CellStyle top = Style(kTopColour, kDefaultColour, static_cast<std::uint8_t>(style.color ? kBright : kPlain));
  CellStyle low = Style(kBottomColour, kDefaultColour, static_cast<std::uint8_t>(style.color ? kBright : kPlain));
  // Put gives back the column after the text, where the legend carries on whatever the length of
  // the name.
  int after = grid.Put(topLine, kPanelColumn, topLabel, top);
  grid.Put(topLine, after, "  (< : the row that wins)", kDimStyle);
  grid.Put(bottomLine, kPanelColumn, bottomLabel, low);
}

// '<' on the right frame beside the row each player's pieces must reach.
void PutWinMarks(const RenderStyle& style, ScreenGrid& grid, bool compact) {
  // This has to run after PutFramedBoard, whose right border would otherwise cover the marks.
  for (int index = 0; index < 2; ++index) {
    int screenRow = ScreenRowOf(kWinRow[index], style);
    int line = kFirstBoardLine + (compact ? screenRow / 2 : screenRow);
    bool bottom = index == BottomIndex(style);
    grid.PutGlyph(line, kFrameRight, U'<',
                  Style(bottom ? kBottomColour : kTopColour, kDefaultColour,
                        static_cast<std::uint8_t>(style.color ? kBright | kBold : kBold)));
  }
}

void PutTitle(const GameView& view, const RenderStyle& style, ScreenGrid& grid) {
  if (style.replayStatus != nullptr) {
    grid.Put(0, 1, "Tessarin replay");
  } else if (style.seat < 0) {
    grid.Put(0, 1, "Tessarin spectator");
  } else {
    const PlayerState& me = view.PlayerByIndex(style.seat);
    char text[96];
    std::snprintf(text, sizeof text, "Tessarin: %s playing as player %d", DisplayNick(me.nick, style.seat).c_str(),
                  style.seat);
    grid.Put(0, 1, text);
  }
  grid.Put(0, kScreenColumns - 10, "? rules", kDimStyle);
  if (style.banner != nullptr) {
    // A warning takes the whole title line, where the eye goes first.
    CellStyle look =
        style.color ? Style(kWhite, kRed, kBold | kBright) : Style(kDefaultColour, kDefaultColour, kReverse);
    std::string banner = std::string(" ") + style.banner + " ";
    int start = (kScreenColumns - Utf8Length(banner)) / 2;
    grid.Put(0, 0, std::string(kScreenColumns, ' '), look);
    grid.Put(0, start > 0 ? start : 0, banner, look);
  }
}

using BoardLineWriter = void (*)(const Canvas&, int, const RenderStyle&, ScreenGrid&, int);

// The title, then the board in its frame with the panel beside it.
void PutFramedBoard(const GameView& view, const Canvas& canvas, const RenderStyle& style, BoardLineWriter writeLine,
                    const PanelLine* panel, int lines, ScreenGrid& grid) {
  // The panel must hold at least as many entries as there are lines. The writer gets two
  // positions: the board line counted from 0, and the grid row, which is two further down.
  PutTitle(view, style, grid);
  PutBorder(grid, 1);
  for (int line = 0; line < lines; ++line) {
    int row = kFirstBoardLine + line;
    grid.Put(row, 0, " |");
    writeLine(canvas, line, style, grid, row);
    // The compact writer may already have put its arrow in column 31; this border in column 30
    // leaves it alone.
    grid.PutGlyph(row, kFrameRight, U'|');
    PutPanelLine(grid, row, kPanelColumn, kPanelWidth, panel[line]);
  }
  PutBorder(grid, kFirstBoardLine + lines);
  // The end labels share the rows of the two borders, to the right of the frame, and so take no
  // line from the panel.
  PutEndLabels(view, style, grid, 1, kFirstBoardLine + lines);
}

// Writes the entry at timeLine and up to statusLines entries after it; further status lines are
// dropped. The caller must keep that stretch of the panel free.
void FillCommonPanel(const GameView& view, const RenderStyle& style, PanelLine* panel, int timeLine, int statusLines) {
  panel[timeLine] = Plain(TimeText(view));
  std::vector<PanelLine> status = StatusLines(view, style);
  for (int i = 0; i < statusLines && i < static_cast<int>(status.size()); ++i) panel[timeLine + 1 + i] = status[i];
}

void RenderTall(const GameView& view, const Canvas& canvas, const RenderStyle& style, ScreenGrid& grid) {
  PanelLine panel[kTallPanelLines];
  int bottom = BottomIndex(style);
  AddPlayerBlock(view, 1 - bottom, false, style, panel);
  FillCommonPanel(view, style, panel, 6, 3);
  std::vector<std::string> lastGame = WrapText(LastGameText(view, style), kPanelWidth);
  int line = 10;
  if (style.results != nullptr) {
    // The newest result in a line, then the strip of the last few.
    panel[line++] = Plain(lastGame.front());
    for (const std::string& part : LastGamesLines(style.results->Recent(), style.seat, kPanelWidth, 2))
      panel[line++] = Plain(part);
  } else {
    for (int i = 0; i < 2 && i < static_cast<int>(lastGame.size()); ++i) panel[line++] = Plain(lastGame[i]);
  }
  line = line > 12 ? line : 12;
  panel[line] = Plain("chat:");
  std::vector<std::string> chat;
  if (style.chat) chat = ChatLines(view, kPanelWidth - 2, 17 - line);
  for (std::size_t i = 0; i < chat.size(); ++i) panel[line + 1 + static_cast<int>(i)] = Plain("  " + chat[i]);
  panel[18] = Plain(DraftText(style, kPanelWidth));
  if (style.replayStatus != nullptr) {
    panel[18] = Plain(style.replayStatus, Style(kDefaultColour, kDefaultColour, kBold));
    std::vector<std::string> keys = WrapText(style.replayKeys != nullptr ? style.replayKeys : "", kPanelWidth);
    for (std::size_t i = 0; i < keys.size() && i < 2; ++i) panel[19 + static_cast<int>(i)] = Plain(keys[i], kDimStyle);
  } else if (style.keyHelp && style.seat >= 0) {
    panel[19] = Plain(kHelpMoves, kDimStyle);
    panel[20] = Plain(kHelpOthers, kDimStyle);
  } else if (style.keyHelp) {
    panel[19] = Plain(kHelpSpectator, kDimStyle);
  }
  AddPlayerBlock(view, bottom, true, style, panel + 22);
  grid.Resize(kTallScreenRows, kScreenColumns);
  PutFramedBoard(view, canvas, style, PutTallBoardLine, panel, kTallPanelLines, grid);
  PutWinMarks(style, grid, false);
}

void RenderCompact(const GameView& view, const Canvas& canvas, const RenderStyle& style, ScreenGrid& grid) {
  PanelLine panel[kCompactPanelLines];
  int bottom = BottomIndex(style);
  AddPlayerBlock(view, 1 - bottom, false, style, panel);
  FillCommonPanel(view, style, panel, 5, 3);
  AddPlayerBlock(view, bottom, true, style, panel + 9);
  grid.Resize(kCompactScreenRows, kScreenColumns);
  PutFramedBoard(view, canvas, style, PutCompactBoardLine, panel, kCompactPanelLines, grid);
  PutWinMarks(style, grid, true);
  // Under the board: the last result, the newest chat, the draft and keys.
  int line = kFirstBoardLine + kCompactPanelLines + 1;
  int chatShown = 4;
  if (style.results != nullptr) {
    // The strip of the last games, in two lines when one does not hold it.
    std::vector<std::string> strip = LastGamesLines(style.results->Recent(), style.seat, kFooterWidth, 2);
    if (strip.empty()) strip.push_back("");
    for (const std::string& part : strip) grid.Put(line++, 1, part);
    chatShown -= static_cast<int>(strip.size()) - 1;
  } else {
    grid.Put(line++, 1, LastGameText(view, style));
  }
  std::vector<std::string> chat;
  if (style.chat) chat = ChatLines(view, kFooterWidth - 6, chatShown);
  for (int i = 0; i < chatShown; ++i) {
    grid.Put(line, 1, i == 0 ? "chat: " : "      ");
    if (i < static_cast<int>(chat.size())) grid.Put(line, 7, chat[static_cast<std::size_t>(i)]);
    ++line;
  }
  if (style.replayStatus != nullptr) {
    grid.Put(line++, 1, style.replayStatus, Style(kDefaultColour, kDefaultColour, kBold));
    grid.Put(line, 1, style.replayKeys != nullptr ? style.replayKeys : "", kDimStyle);
    return;
  }
  grid.Put(line++, 1, DraftText(style, kFooterWidth));
  if (style.keyHelp) {
    if (style.seat >= 0) {
      grid.Put(line, 1, kHelpOneLine, kDimStyle);
    } else {
      grid.Put(line, 1, kHelpSpectator, kDimStyle);
    }
  }
}

// The rules in a box over the picture, as far as the screen holds them.
void PutRulesOverlay(ScreenGrid& grid) {
  const std::vector<std::string>& rules = RulesText();
  int rows = grid.Rows();
  int shown = static_cast<int>(rules.size());
  // Two rows are kept for the box's own borders. On 24 rows all 18 lines of the rules fit, and the
  // box reaches from row 2 to row 21.
  if (shown > rows - 2) shown = rows - 2;
  int top = (rows - shown - 2) / 2;
  CellStyle box = Style(kDefaultColour, kDefaultColour, kPlain);
  grid.Put(top, 0, "+" + std::string(kScreenColumns - 2, '-') + "+", box);
  for (int i = 0; i < shown; ++i) {
    std::string line = "| " + rules[static_cast<std::size_t>(i)];
    // Pads the line to 79 characters before the closing bar. A rule may have at most 77
    // characters: with more, the count would go negative and become a huge length in the cast.
    line += std::string(static_cast<std::size_t>(kScreenColumns - 1 - Utf8Length(line)), ' ');
    line += "|";
    grid.Put(top + 1 + i, 0, line, i == 0 ? Style(kDefaultColour, kDefaultColour, kBold) : box);
  }
  grid.Put(top + 1 + shown, 0, "+" + std::string(kScreenColumns - 2, '-') + "+", box);
}

}  // namespace

// The caller sets style.color beforehand. The tall layout is taken whenever the rows allow it. At
// 80 by 24, a terminal with colour and UTF-8 gets the compact one, while without UTF-8 the result
// is false and needRows asks for the tall height. The needed size and style.utf8 are set in either
// case, but halfBlocks keeps its old value when nothing fits.
bool FitStyleToTerminal(int columns, int rows, bool utf8, RenderStyle& style, int& needColumns, int& needRows) {
  bool compactPossible = style.color && utf8;
  style.utf8 = utf8;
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
  // The range check keeps the index inside the letters; type 0 and unknown types give a question
  // mark.
  return (type >= 1 && type <= 7) ? kLetters[type] : '?';
}

void RenderScreen(const GameView& view, const RenderStyle& style, ScreenGrid& grid) {
  Canvas canvas;
  BuildCanvas(view, style, canvas);
  // Half blocks tell cells apart by colour alone, so a style without colour is drawn tall even
  // with halfBlocks set.
  if (style.halfBlocks && style.color) {
    RenderCompact(view, canvas, style, grid);
  } else {
    RenderTall(view, canvas, style, grid);
  }
  // The box is placed by the grid's row count, which the layout has set by now, and it must cover
  // what the layout drew.
  if (style.showRules) PutRulesOverlay(grid);
}

void RenderTooSmall(int needColumns, int needRows, const RenderStyle& style, int columns, int rows,
                    ScreenGrid& grid) {
  // A size of zero or less is raised to 1, here and for the wrapping width below.
  grid.Resize(rows > 0 ? rows : 1, columns > 0 ? columns : 1);
  const char* times = style.utf8 ? "\u00d7" : "x";
  char text[200];
  std::snprintf(text, sizeof text, "terminal too small (need %d %s %d)", needColumns, times, needRows);
  std::vector<std::string> lines = WrapText(text, columns > 0 ? columns : 1);
  // FitStyleToTerminal asks for more than the compact height only when colour or UTF-8 is missing,
  // so one of the two hints applies. If both are missing, colour is the one named.
  if (needRows > kCompactScreenRows) {
    // Say what would bring the smaller layout within reach.
    const char* why = !style.color ? "80 x 24 needs a terminal with colours"
                                   : "80 x 24 needs a UTF-8 locale (e.g. LANG=C.UTF-8)";
    for (const std::string& part : WrapText(why, columns > 0 ? columns : 1)) lines.push_back(part);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) grid.Put(static_cast<int>(i), 0, lines[i]);
}

const char kDecidedBeforeSeat[] =
    "The game before you sat down is over; press N to ask for a new one (it starts when your opponent asks too)";

const std::vector<std::string>& RulesText() {
  static const std::vector<std::string> kRules = {
      "RULES                                                      ? or Esc closes",
      "You hold a piece at your end of the shared board: slide it, turn it, shoot.",
      "A shot piece travels row by row towards the other end and settles where it",
      "runs into settled cells or meets a piece of the opponent.",
      "A full row is removed and credited to the player with more cells in it;",
      "rows credited at once score 100, 225, 375, 500 (with lightning on, the",
      "player credited more rows also pushes the board towards the opponent).",
      "A game ends in one of three ways:",
      " - a settled cell lies in a player's four home rows (shaded): that player",
      "   loses;",
      " - a piece reaches the row marked < on the frame: its owner wins;",
      " - the clock runs out: the higher score wins. At equal scores two minutes",
      "   are added; while nobody shoots, the clock runs many times faster.",
      "Pieces in play: yours white, theirs red; held <> and {} (or an arrow beside",
      "the board), in flight [] and (). Settled cells keep their shape's colour.",
      "KEYS  <- ->  move        ^  rotate         space  shoot",
      "      a d (z x)  choose a slot             n  ask for a new game",
      "      s  after a shot, select the next filled slot by itself (on) or not",
      "      t  chat (Enter sends, Esc drops)     ? F1  these rules    q  quit",
  };
  return kRules;
}

std::string ResultText(const FinishedGame& game, int seat) {
  if (!game.known) return "";
  return Headline(game, seat) + ": " + CauseText(game, seat);
}

// With no known game the result is an empty string, which FormatLastGameLine tests for. With zero
// capacity nothing is written, not even the terminator. The winner's score comes first, whichever
// seat won.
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
    // An unknown reason has an empty text, and the comma is then left out with it.
    std::snprintf(out, capacity, "last game: %s%s%s", summary, *reason ? ", " : "", reason);
  }
}

std::string ClosingResultLine(const FinishedGame& game, int seat) {
  if (!game.known) return "no game finished";
  return "last game: " + ResultText(game, seat);
}

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

std::string ControlEscape(unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

std::vector<std::string> WrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  if (width < 1) width = 1;
  // Work on characters, so that UTF-8 text is never cut inside one.
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    unsigned char lead = static_cast<unsigned char>(text[i]);
    ++i;
    if (lead >= 0xc0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
    if (i - start == 1 && IsControlByte(lead)) {
      // Shown as its escape, a column per character, like any other text.
      for (char c : ControlEscape(lead)) chars.push_back(std::string(1, c));
      continue;
    }
    chars.push_back(text.substr(start, i - start));
  }
  std::size_t at = 0;
  while (at < chars.size()) {
    std::size_t end = at + static_cast<std::size_t>(width);
    if (end >= chars.size()) {
      end = chars.size();
    } else {
      // Break after the last space within the width, if there is one.
      std::size_t space = end;
      while (space > at && chars[space] != " ") --space;
      if (space > at) end = space;
    }
    std::string line;
    for (std::size_t k = at; k < end; ++k) line += chars[k];
    lines.push_back(line);
    at = end;
    while (at < chars.size() && chars[at] == " ") ++at;
  }
  if (lines.empty()) lines.push_back("");
  return lines;
}

}  // namespace tessarin
