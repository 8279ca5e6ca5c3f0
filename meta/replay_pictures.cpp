#include "replay_pictures.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "game_view.h"
#include "message.h"
#include "picture_stream.h"

namespace meta {

namespace {

using tessarin::kBoardColumns;
using tessarin::kBoardRows;
using tessarin::MessageKind;
using board_cells = std::array<signed char, tessarin::kBoardCells>;

// The view reads a time of 0 as "no time": the recording's milliseconds are
// shifted by this so that its first one counts too. Only differences matter.
const long long kClockStart = 1;
// More full rows at once than any two pieces make: the board is not judged.
const int kMostFullRows = 12;

bool RowFull(const board_cells& board, int row) {
  for (int column = 0; column < kBoardColumns; ++column)
    if (board[row * kBoardColumns + column] <= 0) return false;
  return true;
}

int FullRows(const board_cells& board) {
  int full = 0;
  for (int row = 0; row < kBoardRows; ++row) full += RowFull(board, row) ? 1 : 0;
  return full;
}

void CopyRow(board_cells& board, int from, int to) {
  std::memcpy(&board[to * kBoardColumns], &board[from * kBoardColumns], kBoardColumns);
}

// What the game server does with a full row: the rows on one side of it
// close up by one towards it, and the row left behind at that side's far
// end (26 or 1) empties; rows 0 and 27 move only when they are the full row.
void CloseUpRow(board_cells& board, int row, int direction) {
  int farEnd = direction > 0 ? kBoardRows - 2 : 1;
  int emptied = row;
  for (int r = row + direction; r >= 1 && r <= kBoardRows - 2; r += direction) {
    CopyRow(board, r, r - direction);
    emptied = farEnd;
  }
  std::memset(&board[emptied * kBoardColumns], 0, kBoardColumns);
}

// Lightning's push of the whole board `rows` rows towards row 0 (negative:
// towards row 27), as the game server moves it: the row at the far end
// stays as it was.
void Push(board_cells& board, int rows) {
  for (int step = 0; step < std::abs(rows); ++step) {
    if (rows > 0) {
      std::memmove(&board[0], &board[kBoardColumns], kBoardColumns * (kBoardRows - 1));
    } else {
      std::memmove(&board[kBoardColumns], &board[0], kBoardColumns * (kBoardRows - 1));
    }
  }
}

// Whether removing the `fullRows` full rows of `before`, each closed up on
// one side or the other (the side follows from whose cells fill the row,
// which the board does not tell), then pushing the board `push` rows, can
// leave `after`.
bool RowsCouldLeave(const board_cells& before, int fullRows, int push, const board_cells& after) {
  for (unsigned sides = 0; sides < (1u << fullRows); ++sides) {
    board_cells board = before;
    int removed = 0;
    // As the server walks the board: a row that moved into a removed one is
    // looked at again. Each removal empties one full row, so this ends.
    for (int row = 0; row < kBoardRows;) {
      if (!RowFull(board, row)) {
        ++row;
        continue;
      }
      CloseUpRow(board, row, (sides >> removed) & 1u ? -1 : +1);
      ++removed;
    }
    Push(board, push);
    if (board == after) return true;
  }
  return false;
}

// Full rows credited to player 0 and player 1 in one frame, and the board
// before and after: lightning struck when the rows alone cannot explain the
// board after, and the push can.
bool LightningStruck(const board_cells& before, const board_cells& after, const int credited[2]) {
  if (credited[0] == credited[1]) return false;
  int full = FullRows(before);
  if (full != credited[0] + credited[1] || full > kMostFullRows) return false;
  if (RowsCouldLeave(before, full, 0, after)) return false;
  return RowsCouldLeave(before, full, credited[0] - credited[1], after);
}

bool IsAnswer(MessageKind kind) {
  return kind == MessageKind::ConnectionAccepted || kind == MessageKind::ConnectionDenied;
}

class replay_builder {
 public:
  explicit replay_builder(const std::string& description) {
    status_.state = "following";
    status_.description = description;
  }

  void Take(const replay_line& line);
  std::string Json(long long durationMs);

 private:
  // Rows removed in one frame of the game: the server reports both players'
  // counts together, and the board after them.
  struct rows_event {
    bool open = false;
    long long t = 0;
    int credited[2] = {0, 0};
    bool reported[2] = {false, false};
    board_cells before{};
  };

  tessarin::GameView view_;
  tessarin::ServerMessage message_;
  picture_stream pictures_;
  link_status status_;
  uint64_t seq_ = 0;
  uint64_t heard_ = 0;
  std::string frames_;
  bool framed_ = false;
  std::vector<std::pair<long long, const char*>> marks_;
  bool linesKnown_[2] = {false, false};
  rows_event rows_;

  void Frame(long long t);
  void Mark(long long t, const char* kind);
  void NoteLines(const int before[2], long long t);
  void NoteBoard();
  board_cells LastBoard() const;
};

// One datagram, as the follower takes it (server_link.cpp, match_follower.cpp):
// every datagram counts in "seq"; a PING is the link's and changes nothing;
// what the client library cannot read counts in "heard" and changes nothing;
// once in, the answers to FOLLOWs sent again are not news.
void replay_builder::Take(const replay_line& line) {
  ++seq_;
  bool parsed = tessarin::ParseServerMessage(line.text.data(), line.text.size(), message_) ==
                tessarin::ParseStatus::Ok;
  if (parsed && message_.kind == MessageKind::Ping) return;
  ++heard_;
  if (!parsed) return;
  tessarin::Presence presence = view_.GetPresence();
  bool in = presence != tessarin::Presence::Connecting && presence != tessarin::Presence::Denied;
  if (in && IsAnswer(message_.kind)) return;
  int linesBefore[2] = {view_.PlayerByIndex(0).lines, view_.PlayerByIndex(1).lines};
  view_.Apply(message_, line.ms + kClockStart);
  NoteLines(linesBefore, line.ms);
  if (message_.kind == MessageKind::BlockMap) NoteBoard();
  Frame(line.ms);
}

void replay_builder::Frame(long long t) {
  if (!pictures_.Update(view_, status_, seq_, t + kClockStart, heard_)) return;
  frames_ += framed_ ? ",{\"t\":" : "{\"t\":";
  frames_ += std::to_string(t);
  frames_ += ",\"p\":";
  frames_ += framed_ ? *pictures_.Changes() : *pictures_.Full();
  frames_ += "}";
  framed_ = true;
}

void replay_builder::Mark(long long t, const char* kind) {
  if (!marks_.empty() && marks_.back().first == t && std::strcmp(marks_.back().second, kind) == 0) return;
  marks_.emplace_back(t, kind);
}

board_cells replay_builder::LastBoard() const {
  board_cells board;
  std::memcpy(board.data(), view_.LastBoardMessage(), board.size());
  return board;
}

// A rise in a player's count of removed rows. The count is known from the
// start of a game (0) or from the first report heard.
void replay_builder::NoteLines(const int before[2], long long t) {
  if (message_.kind == MessageKind::NewGame) {
    linesKnown_[0] = linesKnown_[1] = true;
    rows_.open = false;
    return;
  }
  if (message_.kind != MessageKind::YourLines && message_.kind != MessageKind::EnemyLines) return;
  int index = view_.IndexOf(message_.kind == MessageKind::YourLines ? tessarin::Side::Own : tessarin::Side::Enemy);
  int now = view_.PlayerByIndex(index).lines;
  bool known = linesKnown_[index];
  linesKnown_[index] = true;
  // A second report of the same player: the board of the frame before never
  // came, and that frame is not judged.
  if (rows_.open && rows_.reported[index]) rows_.open = false;
  if (rows_.open) rows_.reported[index] = true;
  if (!known || now <= before[index]) return;
  if (!rows_.open) {
    rows_ = rows_event();
    rows_.open = true;
    rows_.t = t;
    rows_.reported[index] = true;
    // The board as the last BLOCKMAP had it: the pieces settled, the full
    // rows still there.
    rows_.before = LastBoard();
    Mark(t, "rows");
  }
  rows_.credited[index] += now - before[index];
}

// The board after the rows: was it lightning?
void replay_builder::NoteBoard() {
  if (!rows_.open) return;
  rows_.open = false;
  if (LightningStruck(rows_.before, LastBoard(), rows_.credited)) Mark(rows_.t, "lightning");
}

std::string replay_builder::Json(long long durationMs) {
  // Nothing recorded: still one whole picture, so that the page has one.
  if (!framed_) {
    pictures_.Update(view_, status_, seq_, kClockStart, heard_);
    frames_ = "{\"t\":0,\"p\":" + *pictures_.Full() + "}";
    framed_ = true;
  }
  Mark(durationMs, "end");
  std::stable_sort(marks_.begin(), marks_.end(),
                   [](const std::pair<long long, const char*>& a, const std::pair<long long, const char*>& b) {
                     return a.first < b.first;
                   });
  std::string out = "{\"duration\":" + std::to_string(durationMs) + ",\"frames\":[" + frames_ + "],\"marks\":[";
  for (size_t i = 0; i < marks_.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"t\":" + std::to_string(marks_[i].first) + ",\"kind\":\"" + marks_[i].second + "\"}";
  }
  out += "]}";
  return out;
}

}  // namespace

std::string ReplayPictures(const std::vector<replay_line>& lines, long long durationMs,
                           const std::string& description) {
  replay_builder builder(description);
  for (const replay_line& line : lines) builder.Take(line);
  return builder.Json(durationMs);
}

}  // namespace meta
