#include "game_view.h"

#include <cstring>

#include "piece_shapes.h"

namespace tessarin {
namespace {

// Copies at most capacity - 1 bytes and always terminates.
void CopyBounded(char* target, std::size_t capacity, const char* source) {
  std::size_t i = 0;
  for (; i + 1 < capacity && source[i] != '\0'; ++i) target[i] = source[i];
  target[i] = '\0';
}

}  // namespace

GameView::GameView() {
  std::memset(board_, 0, sizeof board_);
  std::memset(chat_, 0, sizeof chat_);
}

const PieceState* GameView::HeldPiece(Side side) const {
  const PlayerState& player = Player(side);
  if (player.heldEntry < 0 || player.heldEntry >= kPieceEntries) return nullptr;
  const PieceState& piece = player.pieces[player.heldEntry];
  return (piece.present && !piece.launched) ? &piece : nullptr;
}

int GameView::Cell(int column, int row) const {
  if (column < 0 || column >= kBoardColumns || row < 0 || row >= kBoardRows) return 0;
  return board_[row * kBoardColumns + column];
}

const char* GameView::ChatLine(int i) const {
  if (i < 0 || i >= chatCount_) return "";
  int oldest = (chatNext_ - chatCount_ + kChatLines) % kChatLines;
  return chat_[(oldest + i) % kChatLines];
}

void GameView::CopyNick(char* target, const char* nick) {
  CopyBounded(target, kMaxNickLength + 1, nick);
}

void GameView::SetOwnIndex(int index) {
  int previous = ownIndex_;
  ownIndex_ = (index == 1) ? 1 : 0;
  ownIndexKnown_ = true;
  if (previous != ownIndex_) ReclassifyPieces();
}

void GameView::ReclassifyPieces() {
  // The pieces were read with the wrong launch rows (a player learns its
  // index only after the first full refresh); judge them again by position.
  for (int s = 0; s < 2; ++s) {
    PlayerState& player = players_[s];
    player.heldEntry = -1;
    int launchRow = LaunchRow(static_cast<Side>(s));
    for (int i = 0; i < kPieceEntries; ++i) {
      PieceState& piece = player.pieces[i];
      if (!piece.present) continue;
      piece.launched = piece.y != launchRow;
      if (!piece.launched) player.heldEntry = i;
    }
  }
}

void GameView::StartNewGame() {
  std::memset(board_, 0, sizeof board_);
  for (PlayerState& player : players_) {
    for (PieceState& piece : player.pieces) piece = PieceState();
    player.heldEntry = -1;
    player.heldType = 0;
    player.score = 0;
    player.lines = 0;
    // A new game starts with the shot wait at zero and no request standing;
    // the server announces neither.
    player.canShoot = true;
    player.wantsNewGame = false;
  }
  result_ = GameResult::Undecided;
  boardThisGame_ = false;
  // The new game's clock is not the old one's: unknown until reported.
  timeKnown_ = false;
}

void GameView::UpdatePiece(Side side, const int* numbers) {
  PlayerState& player = Mutable(side);
  PieceState& piece = player.pieces[numbers[0]];
  bool wasLaunched = piece.present && piece.launched;
  piece.present = true;
  piece.x = numbers[1];
  piece.y = numbers[2];
  piece.type = numbers[3];
  piece.angle = numbers[4];
  // A held piece only ever slides sideways on its launch row; a piece seen
  // anywhere else has been shot. A piece seen on the launch row that was not
  // shot is the one the player holds (new, moved, turned or exchanged).
  piece.launched = wasLaunched || piece.y != LaunchRow(side);
  if (piece.launched) {
    if (player.heldEntry == numbers[0]) player.heldEntry = -1;
  } else {
    player.heldEntry = numbers[0];
  }
}

void GameView::DeletePiece(Side side, int entry) {
  PlayerState& player = Mutable(side);
  player.pieces[entry] = PieceState();
  if (player.heldEntry == entry) player.heldEntry = -1;
}

void GameView::UpdateSlots(Side side, const int* numbers) {
  PlayerState& player = Mutable(side);
  for (int i = 0; i < kSlotCount; ++i) player.slots[i] = numbers[i];
  player.selection = numbers[5];
  player.heldType = numbers[6];
}

void GameView::MarkShot(Side side) {
  // "...NOSHOOT" follows every accepted shot: the piece that was held is now
  // travelling. (In a full refresh it only reports the wait, and the refresh
  // resends every piece afterwards.)
  PlayerState& player = Mutable(side);
  player.canShoot = false;
  if (player.heldEntry >= 0 && player.heldType == 0) {
    player.pieces[player.heldEntry].launched = true;
    player.heldEntry = -1;
  }
}

void GameView::Decide(GameResult result, long long nowMs) {
  if (result_ == GameResult::Undecided) ++finishedGames_;
  // A frame may report the result twice; the last report stands.
  result_ = result;
  lastGame_.known = true;
  RecordFinishedGame();
  lastGame_.reason = JudgeEndReason(lastGame_.winnerIndex, nowMs);
}

void GameView::RecordFinishedGame() {
  lastGame_.winnerIndex = result_ == GameResult::OwnWon ? ownIndex_ : 1 - ownIndex_;
  for (int index = 0; index < 2; ++index) {
    lastGame_.scores[index] = PlayerByIndex(index).score;
    CopyNick(lastGame_.nicks[index], PlayerByIndex(index).nick);
  }
}

// The server decides in this order within a frame: the clock, then settled
// cells in the home rows, then pieces near the far end. Each leaves a trace a
// client has seen by the time the result arrives: the board of the settling,
// the piece's last step, the clock near zero. Positive traces are weighed
// first; the clock is only estimated between its reports.
EndReason GameView::JudgeEndReason(int winnerIndex, long long nowMs) const {
  if (HomeRowsHoldCell(1 - winnerIndex)) return EndReason::HomeRowReached;
  if (PieceNearFarEnd(winnerIndex)) return EndReason::FarEndReached;
  // Half a tenth of a second of play allows for the server's frame pacing.
  const int toleranceFrames = 5 * timeStep_;
  if (timeKnown_ && ClockAt(nowMs) <= toleranceFrames) return EndReason::TimeUp;
  return EndReason::Unknown;
}

bool GameView::HomeRowsHoldCell(int playerIndex) const {
  // The last board may be the game before's, with its deciding cell.
  if (!boardThisGame_) return false;
  // Player 0's home rows are the last four, player 1's the first four.
  const int firstRow = playerIndex == 0 ? kBoardRows - 4 : 0;
  for (int row = firstRow; row < firstRow + 4; ++row)
    for (int column = 0; column < kBoardColumns; ++column)
      if (lastBoardMessage_[row * kBoardColumns + column] != 0) return true;
  return false;
}

bool GameView::PieceNearFarEnd(int playerIndex) const {
  // Player 0 wins with a cell in row 4, one short of player 1's home rows;
  // player 1 with a cell in row 24, the first of player 0's.
  for (const PieceState& piece : PlayerByIndex(playerIndex).pieces) {
    if (!piece.present || !piece.launched) continue;
    if (playerIndex == 0 && piece.y + ShapeMinRow(piece.type, piece.angle) <= 4) return true;
    if (playerIndex == 1 && piece.y + ShapeMaxRow(piece.type, piece.angle) >= kBoardRows - 4) return true;
  }
  return false;
}

int GameView::ClockAt(long long nowMs) const {
  if (nowMs <= 0 || timeReportedAtMs_ <= 0 || nowMs < timeReportedAtMs_) return timeLeft_;
  // One frame is 10 ms; the clock runs `timeStep_` frames per frame.
  long long elapsedFrames = (nowMs - timeReportedAtMs_) / 10 * timeStep_;
  long long left = timeLeft_ - elapsedFrames;
  return left < -1000000 ? -1000000 : static_cast<int>(left);
}

void GameView::AddChat(const char* text) {
  CopyBounded(chat_[chatNext_], sizeof chat_[chatNext_], text);
  chatNext_ = (chatNext_ + 1) % kChatLines;
  if (chatCount_ < kChatLines) ++chatCount_;
}

void GameView::Apply(const ServerMessage& m, long long receivedAtMs) {
  const int* n = m.numbers;
  switch (m.kind) {
    case MessageKind::ConnectionAccepted: presence_ = Presence::Accepted; break;
    case MessageKind::ConnectionDenied:
      presence_ = Presence::Denied;
      CopyBounded(denial_, sizeof denial_, m.text);
      break;
    case MessageKind::YouAreAlone: presence_ = Presence::Alone; break;
    case MessageKind::YouAreNone: presence_ = Presence::Nobody; break;
    case MessageKind::YouAreTwo: presence_ = Presence::Playing; break;
    case MessageKind::YourNick: CopyNick(Mutable(Side::Own).nick, m.text); break;
    case MessageKind::EnemyNick: CopyNick(Mutable(Side::Enemy).nick, m.text); break;
    case MessageKind::YourBlock: UpdatePiece(Side::Own, n); break;
    case MessageKind::EnemyBlock: UpdatePiece(Side::Enemy, n); break;
    case MessageKind::YourBlockDeleted: DeletePiece(Side::Own, n[0]); break;
    case MessageKind::EnemyBlockDeleted: DeletePiece(Side::Enemy, n[0]); break;
    case MessageKind::BlockMap:
      std::memcpy(board_, m.board, sizeof board_);
      std::memcpy(lastBoardMessage_, m.board, sizeof lastBoardMessage_);
      ++boardMessages_;
      boardThisGame_ = true;
      break;
    case MessageKind::YourSlots: UpdateSlots(Side::Own, n); break;
    case MessageKind::EnemySlots: UpdateSlots(Side::Enemy, n); break;
    case MessageKind::YouCanShoot: Mutable(Side::Own).canShoot = true; break;
    case MessageKind::EnemyCanShoot: Mutable(Side::Enemy).canShoot = true; break;
    case MessageKind::YouNoShoot: MarkShot(Side::Own); break;
    case MessageKind::EnemyNoShoot: MarkShot(Side::Enemy); break;
    case MessageKind::YouNewGame: Mutable(Side::Own).wantsNewGame = true; break;
    case MessageKind::EnemyNewGame: Mutable(Side::Enemy).wantsNewGame = true; break;
    case MessageKind::YouNoNewGame: Mutable(Side::Own).wantsNewGame = false; break;
    case MessageKind::EnemyNoNewGame: Mutable(Side::Enemy).wantsNewGame = false; break;
    case MessageKind::NewGame: StartNewGame(); break;
    case MessageKind::YourScore: Mutable(Side::Own).score = n[0]; break;
    case MessageKind::EnemyScore: Mutable(Side::Enemy).score = n[0]; break;
    case MessageKind::YourLines: Mutable(Side::Own).lines = n[0]; break;
    case MessageKind::EnemyLines: Mutable(Side::Enemy).lines = n[0]; break;
    case MessageKind::YouWon: Decide(GameResult::OwnWon, receivedAtMs); break;
    case MessageKind::YouLost: Decide(GameResult::EnemyWon, receivedAtMs); break;
    case MessageKind::TimeLeft:
      timeLeft_ = n[0];
      timeStep_ = n[1];
      timeKnown_ = true;
      timeReportedAtMs_ = receivedAtMs;
      break;
    case MessageKind::PingTime:
      Mutable(Side::Own).ping = n[0];
      Mutable(Side::Enemy).ping = n[1];
      break;
    case MessageKind::YouAre: SetOwnIndex(n[0]); break;
    case MessageKind::Chat: AddChat(m.text); break;
    case MessageKind::Ping:
    case MessageKind::Pong:
    case MessageKind::PlaySound:
      break;
  }
  // Scores and names that trail the result in the same frame belong to it.
  if (result_ != GameResult::Undecided) RecordFinishedGame();
}

}  // namespace tessarin
