#include "game_view.h"

#include <cstring>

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

void GameView::Decide(GameResult result) {
  if (result_ == GameResult::Undecided) ++finishedGames_;
  // A frame may report the result twice; the last report stands.
  result_ = result;
}

void GameView::AddChat(const char* text) {
  CopyBounded(chat_[chatNext_], sizeof chat_[chatNext_], text);
  chatNext_ = (chatNext_ + 1) % kChatLines;
  if (chatCount_ < kChatLines) ++chatCount_;
}

void GameView::Apply(const ServerMessage& m) {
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
    case MessageKind::YouWon: Decide(GameResult::OwnWon); break;
    case MessageKind::YouLost: Decide(GameResult::EnemyWon); break;
    case MessageKind::TimeLeft:
      timeLeft_ = n[0];
      timeStep_ = n[1];
      timeKnown_ = true;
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
}

}  // namespace tessarin
