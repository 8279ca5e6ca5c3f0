#include "game_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "piece_shapes.h"

namespace meta {

namespace {

using tessarin::MessageKind;

// The game clock counts frames of 10 ms down from the game's length; when it
// runs out on a tie the server adds two minutes. A server that sets no length
// starts the clock a minute below zero, so its first frame meets a tie and
// plays one minute.
const long long kFramesPerMinute = 6000;
const long long kTieFrames = 2 * kFramesPerMinute;
const long long kFramesPerSecond = 100;
const long long kLongestJoinedSeconds = 9999 * 60 + 59;  // "from joined 9999:59"

bool IsResult(MessageKind kind) { return kind == MessageKind::YouWon || kind == MessageKind::YouLost; }

// A follower hears player 0's side: "YOUWON" is player 0's win.
int ResultWinner(MessageKind kind) { return kind == MessageKind::YouWon ? 0 : 1; }

bool IsLeaving(MessageKind kind) { return kind == MessageKind::YouAreAlone || kind == MessageKind::YouAreNone; }

// What the frame that decided a game can still send after the result: the
// server finishes the frame (the clock runs out before the pieces move), so
// its pieces, board, slots, scores, clock and sounds follow, and every piece
// near the far end declares the result again. Anything else (a PING, chat,
// a request for a new game, someone arriving or leaving) comes after it.
bool CanTrailTheResult(MessageKind kind) {
  switch (kind) {
    case MessageKind::YourBlock:
    case MessageKind::EnemyBlock:
    case MessageKind::YourBlockDeleted:
    case MessageKind::EnemyBlockDeleted:
    case MessageKind::BlockMap:
    case MessageKind::YourSlots:
    case MessageKind::EnemySlots:
    case MessageKind::YouCanShoot:
    case MessageKind::EnemyCanShoot:
    case MessageKind::YourScore:
    case MessageKind::EnemyScore:
    case MessageKind::YourLines:
    case MessageKind::EnemyLines:
    case MessageKind::YouWon:
    case MessageKind::YouLost:
    case MessageKind::TimeLeft:
    case MessageKind::PingTime:
    case MessageKind::PlaySound:
      return true;
    default:
      return false;
  }
}

const char* HowWords(tessarin::EndReason reason) {
  switch (reason) {
    case tessarin::EndReason::HomeRowReached:
      return "home-rows";
    case tessarin::EndReason::FarEndReached:
      return "piece-through";
    case tessarin::EndReason::TimeUp:
      return "time-up";
    case tessarin::EndReason::Unknown:
      break;
  }
  return "unknown";
}

// A datagram's text: the bytes before its zero byte.
std::string TextOf(const char* bytes, size_t length) {
  if (bytes == nullptr) return "";
  const void* zero = std::memchr(bytes, '\0', length);
  return std::string(bytes, zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : length);
}

// Player 0's home rows are the last four, player 1's the first four.
bool HomeRowsHoldCell(const signed char* board, int playerIndex) {
  const int firstRow = playerIndex == 0 ? tessarin::kBoardRows - 4 : 0;
  for (int cell = firstRow * tessarin::kBoardColumns; cell < (firstRow + 4) * tessarin::kBoardColumns; ++cell)
    if (board[cell] != 0) return true;
  return false;
}

// Player 0 wins with a cell in row 4, one short of player 1's home rows;
// player 1 with a cell in row 24, the first of player 0's.
bool PieceNearFarEnd(const tessarin::GameView& view, int playerIndex) {
  for (const tessarin::PieceState& piece : view.PlayerByIndex(playerIndex).pieces) {
    if (!piece.present || !piece.launched) continue;
    if (playerIndex == 0 && piece.y + tessarin::ShapeMinRow(piece.type, piece.angle) <= 4) return true;
    if (playerIndex == 1 && piece.y + tessarin::ShapeMaxRow(piece.type, piece.angle) >= tessarin::kBoardRows - 4)
      return true;
  }
  return false;
}

// The seat a nickname message is about: a follower hears player 0's side.
int SeatOfNick(MessageKind kind) { return kind == MessageKind::YourNick ? 0 : 1; }

bool IsNick(MessageKind kind) { return kind == MessageKind::YourNick || kind == MessageKind::EnemyNick; }

}  // namespace

void game_recorder::SetServer(const std::string& address, const std::string& description) {
  address_ = address;
  description_ = description;
}

void game_recorder::SetBotLevel(int seat, int level) {
  if (seat == 0 || seat == 1) botLevel_[seat] = level >= 1 && level <= 5 ? level : 0;
}

long long game_recorder::WallNow() const {
  if (wallClock_) return wallClock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void game_recorder::Heard(const char* bytes, size_t length, const tessarin::ServerMessage& m,
                          const tessarin::GameView& viewAfterApply, long long nowMs) {
  std::string text = TextOf(bytes, length);
  // Chat is not kept unless asked for: left out as if it never came.
  if (m.kind == MessageKind::Chat && !recordChat_) return;
  RememberOpening(m, text);
  if (m.kind == MessageKind::TimeLeft) clockReportedAtMs_ = nowMs;
  switch (phase_) {
    case phase::idle:
      return Idle(m, viewAfterApply, text, nowMs);
    case phase::refresh:
      return Refresh(m, viewAfterApply, text, nowMs);
    case phase::playing:
      return Playing(m, viewAfterApply, text, nowMs);
    case phase::decided:
      return Decided(m, viewAfterApply, text, nowMs);
  }
}

void game_recorder::HeardUnreadable(const char* bytes, size_t length, long long nowMs) {
  std::string text = TextOf(bytes, length);
  if (phase_ == phase::refresh) return HoldInRefresh(text, nowMs);
  if (phase_ == phase::decided && nowMs - resultMs_ > kResultTailMs) return FinishWithResult();
  if (!Recording()) return;
  Append(text, nowMs);
  EndIfTooLong();
}

void game_recorder::Stop(long long) {
  if (phase_ == phase::playing) Finish(kOutcomeCut, -1, kOutcomeUnfinished);
  if (phase_ == phase::decided) FinishWithResult();
  phase_ = phase::idle;
  refresh_.clear();
  // The next follow starts from the server's state afresh.
  lastTwo_.clear();
  lastOwnNick_.clear();
  lastEnemyNick_.clear();
}

void game_recorder::RememberOpening(const tessarin::ServerMessage& m, const std::string& text) {
  if (m.kind == MessageKind::YouAreTwo) lastTwo_ = text;
  if (m.kind == MessageKind::YourNick) lastOwnNick_ = text;
  if (m.kind == MessageKind::EnemyNick) lastEnemyNick_ = text;
}

// ---------------------------------------------------------------------------
// The phases

void game_recorder::Idle(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
                         long long nowMs) {
  // Both players agreed (the NEWGAME after the last player left comes with
  // nobody seated).
  if (m.kind == MessageKind::NewGame && view.GetPresence() == tessarin::Presence::Playing)
    return StartFromNewGame(view, text, nowMs);
  if (m.kind == MessageKind::YouAreTwo) BeginRefresh(text, nowMs);
}

void game_recorder::BeginRefresh(const std::string& text, long long nowMs) {
  phase_ = phase::refresh;
  refresh_.clear();
  refreshUnixMs_ = WallNow();
  refreshSlotsSeen_ = false;
  refreshJoinedAt_.clear();
  refreshNicks_[0].clear();
  refreshNicks_[1].clear();
  refresh_.push_back({nowMs, text});
}

void game_recorder::HoldInRefresh(const std::string& text, long long nowMs) {
  if (refresh_.size() >= kLongestRefresh) {
    phase_ = phase::idle;
    refresh_.clear();
    return;
  }
  refresh_.push_back({nowMs, text});
}

// The refresh ends with the slots; what comes next says whether its game was
// decided before the follower (or a newcomer) arrived.
void game_recorder::Refresh(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
                            long long nowMs) {
  if (m.kind == MessageKind::NewGame || IsLeaving(m.kind)) {
    phase_ = phase::idle;
    refresh_.clear();
    return Idle(m, view, text, nowMs);
  }
  if (refreshSlotsSeen_ && IsResult(m.kind)) {
    // Someone else's game, decided before: nothing until the next NEWGAME.
    phase_ = phase::idle;
    refresh_.clear();
    return;
  }
  if (refreshSlotsSeen_) {
    StartJoined(view);
    return Playing(m, view, text, nowMs);
  }
  HoldInRefresh(text, nowMs);
  if (phase_ != phase::refresh) return;
  if (IsNick(m.kind)) refreshNicks_[SeatOfNick(m.kind)] = m.text;
  if (m.kind == MessageKind::EnemySlots) {
    refreshSlotsSeen_ = true;
    refreshJoinedAt_ = JoinedAt(view);
  }
}

void game_recorder::Playing(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
                            long long nowMs) {
  if (m.kind == MessageKind::NewGame) {
    // Agreed before any result: this game is abandoned, the next starts here.
    Finish(kOutcomeAbandoned, -1, kOutcomeAbandoned);
    return Idle(m, view, text, nowMs);
  }
  Append(text, nowMs);
  if (IsNick(m.kind)) SeatHeldBy(SeatOfNick(m.kind), m.text, nowMs);
  TakeScores(view);
  if (IsResult(m.kind)) {
    phase_ = phase::decided;
    resultMs_ = nowMs;
    Declared(m.kind, view, nowMs, false);
  } else if (IsLeaving(m.kind)) {
    return Finish(kOutcomeUnfinished, -1, kOutcomeUnfinished);
  }
  EndIfTooLong();
}

void game_recorder::Decided(const tessarin::ServerMessage& m, const tessarin::GameView& view, const std::string& text,
                            long long nowMs) {
  if (CanTrailTheResult(m.kind) && nowMs - resultMs_ <= kResultTailMs) {
    Append(text, nowMs);
    TakeScores(view);
    if (IsResult(m.kind)) Declared(m.kind, view, nowMs, true);
    return EndIfTooLong();
  }
  FinishWithResult();
  Idle(m, view, text, nowMs);
}

// ---------------------------------------------------------------------------
// Starting and ending a recording

void game_recorder::StartFromNewGame(const tessarin::GameView& view, const std::string& text, long long nowMs) {
  Begin(nowMs, WallNow(), false, "");
  // The picture the follower had: the NEWGAME resets board, pieces and
  // scores, but says nothing of who plays.
  for (const std::string* made : {&lastTwo_, &lastEnemyNick_, &lastOwnNick_})
    if (!made->empty()) writer_->Made(0, made->data(), made->size());
  for (int seat = 0; seat < 2; ++seat) SeatHeldBy(seat, view.PlayerByIndex(seat).nick, nowMs);
  Append(text, nowMs);
  TakeScores(view);
}

void game_recorder::StartJoined(const tessarin::GameView& view) {
  std::vector<held_datagram> held;
  held.swap(refresh_);
  Begin(held.front().atMs, refreshUnixMs_, true, refreshJoinedAt_);
  for (int seat = 0; seat < 2; ++seat) {
    const std::string& nick = refreshNicks_[seat].empty() ? view.PlayerByIndex(seat).nick : refreshNicks_[seat];
    SeatHeldBy(seat, nick, startMs_);
  }
  for (const held_datagram& d : held) Append(d.bytes, d.atMs);
  TakeScores(view);
}

void game_recorder::Begin(long long startMs, long long startedUnixMs, bool joined, const std::string& joinedAt) {
  phase_ = phase::playing;
  startMs_ = startMs;
  record_ = game_record();
  record_.address = address_;
  record_.description = description_;
  record_.startedUnixMs = startedUnixMs;
  record_.joined = joined;
  record_.joinedAt = joinedAt;
  winner_ = 0;
  reason_ = tessarin::EndReason::Unknown;
  writer_.emplace(address_, description_, startedUnixMs, joined, joinedAt);
}

void game_recorder::Append(const std::string& text, long long nowMs) {
  writer_->Received(nowMs - startMs_, text.data(), text.size());
}

// Scores and lines as the view has them now: those that trail the result
// in its frame belong to it.
void game_recorder::TakeScores(const tessarin::GameView& view) {
  for (int index = 0; index < 2; ++index) {
    record_.scores[index] = view.PlayerByIndex(index).score;
    record_.lines[index] = view.PlayerByIndex(index).lines;
  }
}

// A result declared, first or again in the frame that decided the game; the
// last declaration stands. The server declares a result at most once for
// the clock or the home rows, and those first; every further declaration
// in the frame is a piece near the far end.
void game_recorder::Declared(MessageKind kind, const tessarin::GameView& view, long long nowMs, bool again) {
  winner_ = ResultWinner(kind);
  reason_ = again ? tessarin::EndReason::FarEndReached : JudgeEnd(view, winner_, nowMs);
}

// Why the game ended, from the trace each cause has left by the time its
// result arrives, weighed as the client library's view weighs them
// (game_view.cpp): a settled cell in the loser's home rows, a piece of the
// winner near the far end, the clock run out. The board is this game's: the
// view's own verdict reads the last board message, which after a NEWGAME is
// still the previous game's until this game sends one.
tessarin::EndReason game_recorder::JudgeEnd(const tessarin::GameView& view, int winner, long long nowMs) const {
  if (HomeRowsHoldCell(view.Board(), 1 - winner)) return tessarin::EndReason::HomeRowReached;
  if (PieceNearFarEnd(view, winner)) return tessarin::EndReason::FarEndReached;
  if (!view.TimeKnown()) return tessarin::EndReason::Unknown;
  // The clock runs on between its reports, a frame of 10 ms at a time; half
  // a tenth of a second allows for the server's frame pacing.
  long long left = view.TimeLeftFrames() - (nowMs - clockReportedAtMs_) / 10 * view.TimeStep();
  return left <= 5LL * view.TimeStep() ? tessarin::EndReason::TimeUp : tessarin::EndReason::Unknown;
}

void game_recorder::SeatHeldBy(int seat, const std::string& nick, long long nowMs) {
  bool first = true;
  for (const seat_holder& holder : record_.holders) first = first && holder.seat != seat;
  if (!first && record_.nicks[seat] == nick) return;
  record_.nicks[seat] = nick;
  record_.holders.push_back({seat, nick, first ? 0 : std::max(0LL, nowMs - startMs_)});
}

void game_recorder::EndIfTooLong() {
  if (!writer_ || writer_->Text().size() <= kLongestLog) return;
  if (phase_ == phase::decided) return FinishWithResult();
  Finish(kOutcomeCut, -1, kOutcomeUnfinished);
}

void game_recorder::FinishWithResult() {
  const char* how = HowWords(reason_);
  Finish(WonOutcome(winner_, how), winner_, how);
}

// The end line at the last datagram's time: what the recording holds.
void game_recorder::Finish(const std::string& outcome, int winner, const std::string& how) {
  phase_ = phase::idle;
  writer_->End(writer_->LastMs(), outcome);
  game_record record = std::move(record_);
  record_ = game_record();
  record.durationMs = writer_->LastMs();
  // From the start's wall time, so that end minus start is the duration even
  // when the wall clock is set meanwhile.
  record.endedUnixMs = record.startedUnixMs + record.durationMs;
  record.winner = winner;
  record.how = how;
  for (int seat = 0; seat < 2; ++seat) record.botLevel[seat] = botLevel_[seat];
  record.log = writer_->TakeText();
  writer_.reset();
  if (done_) done_(std::move(record));
}

// Where the game clock stood when the follower arrived: its elapsed time,
// from the time left in the refresh and the game's length. The clock is the
// server's, which runs faster while nobody shoots, so this is game time.
std::string game_recorder::JoinedAt(const tessarin::GameView& view) const {
  if (!view.TimeKnown()) return "0:00";
  long long left = view.TimeLeftFrames();
  long long elapsed = GameLengthFrames(left) - left;
  // More left than the game is long: ties added time.
  if (elapsed < 0) elapsed += (-elapsed + kTieFrames - 1) / kTieFrames * kTieFrames;
  // A clock no game reaches (a server may send any number) is written as
  // the most the recording's header holds.
  return FormatMinutesSeconds(std::min(elapsed / kFramesPerSecond, kLongestJoinedSeconds));
}

long long game_recorder::GameLengthFrames(long long left) const {
  if (gameMinutes_ > 0) return gameMinutes_ * kFramesPerMinute;
  if (gameMinutes_ < 0) return kFramesPerMinute;
  // Not told: the shortest game of whole minutes that leaves this much.
  if (left <= kFramesPerMinute) return kFramesPerMinute;
  return (left + kFramesPerMinute - 1) / kFramesPerMinute * kFramesPerMinute;
}

}  // namespace meta
