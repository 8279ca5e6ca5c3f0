#include "result_log.h"

#include <cstdio>

#include "board_render.h"

namespace tessarin {

void ResultLog::Observe(const ServerMessage& message, const GameView& view, long long nowMs) {
  MessageKind kind = message.kind;
  if (open_ && EndsTheOpenResult(kind)) open_ = false;
  FollowFullState(message, view);
  if (kind == MessageKind::YouWon || kind == MessageKind::YouLost) TakeResult(view, nowMs);
  if (kind == MessageKind::NewGame) arrivedDecided_ = false;
  // Scores that trail the result in its frame belong to it.
  if (open_) recent_.back().game = view.LastFinishedGame();
}

void ResultLog::FollowFullState(const ServerMessage& message, const GameView& view) {
  switch (message.kind) {
    case MessageKind::ConnectionAccepted:
      // Our own seat: its first full state tells whether the game is over.
      if (seated_) expectingFullState_ = true;
      return;
    case MessageKind::YouAreAlone:
    case MessageKind::YouAreNone:
      // A spectator sees a seat freed: whoever takes it next arrives as we
      // would. Their names now are the ones the game was played by.
      if (seated_) return;
      expectingFullState_ = true;
      for (int index = 0; index < 2; ++index) nicksBefore_[index] = view.PlayerByIndex(index).nick;
      return;
    case MessageKind::YouAreTwo:
      inFullState_ = expectingFullState_;
      fullStateSlotsSeen_ = false;
      expectingFullState_ = false;
      return;
    case MessageKind::YouWon:
    case MessageKind::YouLost:
      return;  // TakeResult reads the window
    default:
      break;
  }
  if (!inFullState_) return;
  // The full state sends the slots last; after them only the result may come.
  if (fullStateSlotsSeen_) inFullState_ = false;
  if (message.kind == MessageKind::EnemySlots) fullStateSlotsSeen_ = true;
}

void ResultLog::TakeResult(const GameView& view, long long nowMs) {
  if (inFullState_) {
    // Decided before the seat was taken: the previous holder's result.
    inFullState_ = false;
    arrivedDecided_ = true;
    open_ = false;
    gamesSeen_ = view.FinishedGames();
    newcomer_.clear();
    if (!seated_) {
      for (int index = 0; index < 2; ++index)
        if (nicksBefore_[index] != view.PlayerByIndex(index).nick) newcomer_ = view.PlayerByIndex(index).nick;
    }
    return;
  }
  if (view.FinishedGames() == gamesSeen_) return;  // the same result again
  gamesSeen_ = view.FinishedGames();
  LoggedResult result;
  result.game = view.LastFinishedGame();
  result.decidedAtMs = nowMs;
  recent_.push_back(result);
  if (recent_.size() > kKept) recent_.pop_front();
  open_ = true;
}

bool ResultLog::EndsTheOpenResult(MessageKind kind) {
  switch (kind) {
    case MessageKind::NewGame:
    case MessageKind::YouAreAlone:
    case MessageKind::YouAreNone:
    case MessageKind::YouAreTwo:
    case MessageKind::YourNick:
    case MessageKind::EnemyNick:
    case MessageKind::ConnectionAccepted:
      return true;
    default:
      return false;
  }
}

const LoggedResult* ResultLog::Shown(const GameView& view, long long nowMs) const {
  if (recent_.empty() || arrivedDecided_) return nullptr;
  const LoggedResult& newest = recent_.back();
  if (view.Result() != GameResult::Undecided || nowMs - newest.decidedAtMs < kShownMs) return &newest;
  return nullptr;
}

std::string ShortResult(const FinishedGame& game, int seat, int nameRoom) {
  int winner = game.winnerIndex;
  char text[96];
  if (seat >= 0) {
    std::snprintf(text, sizeof text, "%s %d:%d", winner == seat ? "won" : "lost", game.scores[seat],
                  game.scores[1 - seat]);
    return text;
  }
  std::vector<std::string> name = WrapText(game.nicks[winner][0] ? game.nicks[winner] : "?", nameRoom);
  std::snprintf(text, sizeof text, "%s %d:%d", name.front().c_str(), game.scores[winner], game.scores[1 - winner]);
  return text;
}

std::vector<std::string> LastGamesLines(const std::deque<LoggedResult>& recent, int seat, int width, int lines) {
  for (std::size_t shown = recent.size(); shown > 0; --shown) {
    std::string text = "last games:";
    for (std::size_t i = 0; i < shown; ++i)
      text += (i == 0 ? " " : ", ") + ShortResult(recent[recent.size() - 1 - i].game, seat, 8);
    std::vector<std::string> wrapped = WrapText(text, width);
    if (static_cast<int>(wrapped.size()) <= lines) return wrapped;
  }
  return {};
}

}  // namespace tessarin
