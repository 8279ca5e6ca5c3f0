// The client's picture of the game, built from server messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_view.h"
#include "view_feed.h"

using namespace tessarin;

namespace {

// What player 0 receives when a second player joins a fresh game.
void FeedFreshGameAsPlayer0(GameView& view) {
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUAREALONE");
  Feed(view, "YOUARETWO");
  Feed(view, "ENEMYNICK bob");
  Feed(view, "YOUCANSHOOT");
  Feed(view, "ENEMYCANSHOOT");
  // The five numbers are the piece's entry, column, row, type and a last value from 0 to 3. Row 24
  // is player 0's launch row, so entry 0 becomes the held piece of type 3 that the tests look up
  // through HeldPiece.
  Feed(view, "YOURBLOCK 0 5 24 3 0");
  // A side has five piece entries, 0 to 4. With entry 0 filled, the deletions for 1 to 4 leave
  // exactly one piece on this side.
  for (int i = 1; i < 5; ++i) Feed(view, "YOURBLOCKDELETED " + std::to_string(i));
  Feed(view, "ENEMYBLOCK 0 5 0 6 0");
  for (int i = 1; i < 5; ++i) Feed(view, "ENEMYBLOCKDELETED " + std::to_string(i));
  Feed(view, EmptyBoardMessage());
  Feed(view, "YOUNONEWGAME");
  Feed(view, "ENEMYNONEWGAME");
  Feed(view, "TIMELEFT 6000 1");
  Feed(view, "PINGTIME 12 9999");
  Feed(view, "YOURLINES 0");
  Feed(view, "ENEMYLINES 0");
  Feed(view, "YOURSCORE 0");
  Feed(view, "ENEMYSCORE 0");
  // The first five numbers fill slots[0] to slots[4], so slots[4] is 7 here.
  Feed(view, "YOURSLOTS 3 1 2 5 7 0 3");
  Feed(view, "ENEMYSLOTS 6 6 4 4 1 0 6");
  // The index comes last, after the blocks. Launch rows and travel directions depend on it, so the
  // view has to give right answers for pieces it received before it knew which player it is.
  Feed(view, "YOUARE 0");
}

TEST(GameView, FullRefreshGivesBothSides) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  EXPECT_EQ(view.GetPresence(), Presence::Playing);
  EXPECT_STREQ(view.Player(Side::Enemy).nick, "bob");
  ASSERT_NE(view.HeldPiece(Side::Own), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Own)->type, 3);
  ASSERT_NE(view.HeldPiece(Side::Enemy), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Enemy)->type, 6);
  EXPECT_EQ(view.Player(Side::Own).slots[4], 7);
  EXPECT_EQ(view.Player(Side::Enemy).heldType, 6);
  EXPECT_EQ(view.Player(Side::Own).ping, 12);
  EXPECT_EQ(view.Player(Side::Enemy).ping, 9999);
  EXPECT_EQ(view.TimeLeftFrames(), 6000);
  EXPECT_EQ(view.LaunchRow(Side::Own), 24);
  // The enemy is player 1, who starts at row 0, so its pieces move towards higher rows.
  EXPECT_EQ(view.TravelDirection(Side::Enemy), 1);
}

TEST(GameView, ShotPieceTravelsAndSettles) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  // The server's answer to our SHOOT, in its order.
  Feed(view, "PLAYSOUND 0\n");
  // Compared with the refresh, the first slot and the last number have gone from 3 to 0: the piece
  // has left the hand and its slot is empty.
  Feed(view, "YOURSLOTS 0 1 2 5 7 0 0");
  Feed(view, "ENEMYSLOTS 6 6 4 4 1 0 6");
  Feed(view, "YOUNOSHOOT");
  EXPECT_EQ(view.HeldPiece(Side::Own), nullptr);
  EXPECT_FALSE(view.Player(Side::Own).canShoot);
  // No YOURBLOCK has arrived since the shot, so entry 0 still stands on row 24. The launched state
  // must therefore come from the answer to the shot and not from a change of row.
  EXPECT_TRUE(view.Player(Side::Own).pieces[0].launched);

  Feed(view, "YOURBLOCK 0 5 23 3 0");
  EXPECT_TRUE(view.Player(Side::Own).pieces[0].launched);
  EXPECT_EQ(view.Player(Side::Own).pieces[0].y, 23);
  // A selection makes a new held piece in a free entry.
  Feed(view, "YOURBLOCK 1 5 24 1 1");
  ASSERT_NE(view.HeldPiece(Side::Own), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Own)->type, 1);

  std::string board(kBoardCells, '0');
  // Cells are stored row after row with 14 columns, so column 5 of row 23 is character 14 * 23 + 5
  // = 327.
  board[14 * 23 + 5] = '3';
  Feed(view, "BLOCKMAP " + board);
  // The board with the settled cell arrives before the deletion. Deleting the entry must clear
  // only entry 0, not the cell just set nor the held piece in entry 1.
  Feed(view, "YOURBLOCKDELETED 0");
  EXPECT_FALSE(view.Player(Side::Own).pieces[0].present);
  EXPECT_EQ(view.Cell(5, 23), 3);
  // Positions off the board read as empty. Without a range check, column -1 of row 23 would index
  // 321, the last cell of row 22, and row 28 would index past the 392 cells.
  EXPECT_EQ(view.Cell(-1, 23), 0);
  EXPECT_EQ(view.Cell(5, 28), 0);
  ASSERT_NE(view.HeldPiece(Side::Own), nullptr);  // the held piece is untouched
  Feed(view, "YOUCANSHOOT");
  EXPECT_TRUE(view.Player(Side::Own).canShoot);
}

TEST(GameView, HeldPieceStruckByEnemyIsGone) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  Feed(view, "ENEMYBLOCKDELETED 0");
  Feed(view, "YOURBLOCKDELETED 0");
  EXPECT_EQ(view.HeldPiece(Side::Own), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Enemy), nullptr);
}

TEST(GameView, ResultCountsOncePerGameAndNewGameResets) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  Feed(view, "YOURSCORE 100");
  Feed(view, "YOUWON");
  // The contradictory second report replaces the winner but must not raise the count, because both
  // belong to one game.
  Feed(view, "YOULOST");  // a second report in the same frame: the last stands
  EXPECT_EQ(view.Result(), GameResult::EnemyWon);
  EXPECT_EQ(view.FinishedGames(), 1);
  Feed(view, "YOUNEWGAME");
  EXPECT_TRUE(view.Player(Side::Own).wantsNewGame);
  // NEWGAME clears the result, score, wishes and pieces, but the count of finished games survives:
  // the next YOUWON takes it from 1 to 2.
  Feed(view, "NEWGAME");
  EXPECT_EQ(view.Result(), GameResult::Undecided);
  EXPECT_EQ(view.Player(Side::Own).score, 0);
  EXPECT_FALSE(view.Player(Side::Own).wantsNewGame);
  EXPECT_TRUE(view.Player(Side::Own).canShoot);
  EXPECT_FALSE(view.Player(Side::Own).pieces[0].present);
  Feed(view, "YOUWON");
  EXPECT_EQ(view.FinishedGames(), 2);
}

TEST(GameView, PlayerOneLearnsItsIndexAfterTheRefresh) {
  GameView view;
  // Player 1 receives the refresh before the answer to its WHOAMI.
  Feed(view, "CONNECTIONACCEPTED");
  Feed(view, "YOUARETWO");
  Feed(view, "YOURBLOCK 0 5 0 2 0");
  Feed(view, "ENEMYBLOCK 0 5 24 4 0");
  // Row 17 is neither player's launch row, so this piece counts as launched, while entry 0 on row
  // 24 stays the enemy's held piece.
  Feed(view, "ENEMYBLOCK 1 5 17 7 0");
  Feed(view, "YOUARE 1");
  EXPECT_EQ(view.OwnIndex(), 1);
  ASSERT_NE(view.HeldPiece(Side::Own), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Own)->type, 2);
  ASSERT_NE(view.HeldPiece(Side::Enemy), nullptr);
  EXPECT_EQ(view.HeldPiece(Side::Enemy)->type, 4);
  EXPECT_TRUE(view.Player(Side::Enemy).pieces[1].launched);
  EXPECT_EQ(view.LaunchRow(Side::Own), 0);
  // The addresses are compared, so both lookups must return the same object and not an equal copy.
  // With own index 1, player 0 is the enemy.
  EXPECT_EQ(&view.PlayerByIndex(0), &view.Player(Side::Enemy));
}

TEST(GameView, ChatKeepsTheNewestLines) {
  GameView view;
  for (int i = 0; i < kChatLines + 2; ++i) Feed(view, "CHAT <a> line " + std::to_string(i));
  ASSERT_EQ(view.ChatCount(), kChatLines);
  EXPECT_STREQ(view.ChatLine(0), "<a> line 2");
  EXPECT_STREQ(view.ChatLine(kChatLines - 1), ("<a> line " + std::to_string(kChatLines + 1)).c_str());
  // An index past the last line gives an empty string, not a null pointer.
  EXPECT_STREQ(view.ChatLine(kChatLines), "");
}

TEST(GameView, RefusalKeepsItsReason) {
  GameView view;
  Feed(view, "CONNECTIONDENIED Not enough players to follow!");
  EXPECT_EQ(view.GetPresence(), Presence::Denied);
  EXPECT_STREQ(view.DenialReason(), "Not enough players to follow!");
}

}  // namespace

namespace {

// A board message with one settled cell.
std::string BoardWithCellAt(int column, int row) {
  std::string cells(kBoardCells, '0');
  // Column 3 of row 2 lands on character 2 * 14 + 3 = 31. The caller must keep both values on the
  // board, since nothing here checks them.
  cells[row * kBoardColumns + column] = '4';
  return "BLOCKMAP " + cells;
}

// Delivers a message with a chosen arrival time, so that tests can move the clock without waiting.
// The zero byte is part of the size passed to the parser. A failed ASSERT leaves only this helper,
// and the calling test runs on.
void FeedAt(GameView& view, const std::string& text, long long receivedAtMs) {
  ServerMessage message;
  std::string datagram = text + std::string(1, '\0');
  ASSERT_EQ(ParseServerMessage(datagram.data(), datagram.size(), message), ParseStatus::Ok) << text;
  view.Apply(message, receivedAtMs);
}

}  // namespace

// What a client saw before the result decides how it explains the result.
TEST(GameView, LastGameSaysWhoWonAndWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // received between the refresh and the result
    const char* result;
    // A player index, not a side: the view is player 0, so YOUWON means 0 and YOULOST means 1.
    int winner;
    EndReason reason;
  };
  // Each case adds at most one clue to the same refresh. Cells in rows 2 and 26 lie in home rows,
  // while row 4 does not and leaves the reason Unknown. The enemy bar is reported at row 21 but
  // reaches down to row 24, so its extent matters and not just its reported row.
  const Case cases[] = {
      {"clock at zero", {"TIMELEFT 0 1"}, "YOUWON", 0, EndReason::TimeUp},
      {"cell in player 1's home rows", {BoardWithCellAt(3, 2)}, "YOUWON", 0, EndReason::HomeRowReached},
      {"cell in player 0's home rows", {BoardWithCellAt(9, 26)}, "YOULOST", 1, EndReason::HomeRowReached},
      {"own bar at row 3", {"YOURBLOCK 1 5 3 6 0"}, "YOUWON", 0, EndReason::FarEndReached},
      {"enemy bar down to row 24", {"ENEMYBLOCK 1 5 21 6 0"}, "YOULOST", 1, EndReason::FarEndReached},
      {"a settled cell outside the home rows", {BoardWithCellAt(3, 4)}, "YOUWON", 0, EndReason::Unknown},
      {"nothing telling", {}, "YOULOST", 1, EndReason::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameView view;
    FeedFreshGameAsPlayer0(view);
    // A score other than zero is needed here, or the check after NEWGAME could not tell a kept
    // score from a reset one.
    Feed(view, "ENEMYSCORE 300");
    for (const std::string& text : c.before) Feed(view, text);
    Feed(view, c.result);
    const FinishedGame& game = view.LastFinishedGame();
    ASSERT_TRUE(game.known);
    EXPECT_EQ(game.winnerIndex, c.winner);
    EXPECT_EQ(game.reason, c.reason);
    // A rematch resets the scores; the last game keeps them.
    Feed(view, "NEWGAME");
    EXPECT_EQ(view.Player(Side::Enemy).score, 0);
    // The finished game is indexed by player, so the enemy's values are at 1. They must be copies,
    // because NEWGAME has just set the live score to 0.
    EXPECT_EQ(view.LastFinishedGame().scores[1], 300);
    EXPECT_STREQ(view.LastFinishedGame().nicks[1], "bob");
  }
}

// The board of the game before says nothing of this one: after a rematch a
// piece that reaches the far end before any board of the new game is what
// decided it (the old board with its cell in the home rows used to be read).
TEST(GameView, ABoardOfTheGameBeforeDoesNotExplainThisOne) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  Feed(view, BoardWithCellAt(3, 2));
  Feed(view, "YOUWON");
  ASSERT_EQ(view.LastFinishedGame().reason, EndReason::HomeRowReached);
  Feed(view, "NEWGAME");
  Feed(view, "YOURBLOCK 1 5 3 6 0");
  Feed(view, "YOUWON");
  EXPECT_EQ(view.LastFinishedGame().reason, EndReason::FarEndReached);
}

TEST(GameView, ClockRunsOnBetweenItsReports) {
  GameView view;
  FeedFreshGameAsPlayer0(view);
  // 300 frames of 10 ms last 3000 ms, so a report received at 1000 runs out at 4000, exactly when
  // the result arrives.
  FeedAt(view, "TIMELEFT 300 1", 1000);
  // Three seconds of 10 ms frames later the clock stands at zero.
  FeedAt(view, "YOUWON", 4000);
  EXPECT_EQ(view.LastFinishedGame().reason, EndReason::TimeUp);

  GameView early;
  FeedFreshGameAsPlayer0(early);
  FeedAt(early, "TIMELEFT 300 1", 1000);
  // Only 1000 ms, or 100 frames, have passed, so 200 frames remain and time cannot explain the
  // result.
  FeedAt(early, "YOUWON", 2000);
  EXPECT_EQ(early.LastFinishedGame().reason, EndReason::Unknown);
}
