// What the server tells its clients about the game: every state message with
// its exact text, its datagram, its recipients and their order, and the full
// refresh datagram by datagram. Test clients hold player channels 0 and 1 and
// follower channels 2 + j through a real socket on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net.h"
#include "serverfixture.h"

using Texts = std::vector<std::string>;

namespace {

// "BLOCKMAP " takes 9 characters, so the cell at row r and column c is character 9 + 14 * r + c of
// the text. With 28 rows of 14 columns the text is 9 + 392 = 401 characters long.
std::string EmptyBoardText() { return "BLOCKMAP " + std::string(kBoardRows * kBoardColumns, '0'); }

}  // namespace

// Fixture with five clients on one running server. Reading a client's Texts() also empties it, so
// each check sees only what was sent since the previous read.
class Messages : public serverfixture {
 protected:
  udpclient alice, bob;        // players 0 and 1
  // Their channels are 2 and 5. The gap between the slots catches a send that reaches followers by
  // counting them instead of by slot index.
  udpclient carol, dave;       // followers in slots 0 and 3
  udpclient erin;              // a follower slot taken and freed again

  void SetUp() override {
    // followers=1 switches the follower copies on. The tests that depend on the clock set gametime
    // themselves.
    StartServer("followers=1\ngametime=5\n");
    SeatPlayer(0, alice, "alice");
    SeatPlayer(1, bob, "bob");
    SeatFollower(0, carol, "carol");
    SeatFollower(3, dave, "dave");
    // Slot 5 still has erin's address bound, but the slot is free: a copy
    // for the followers must not reach it.
    SeatFollower(5, erin, "erin");
    s->followers[5].free = true;
  }

  // Every client's datagrams must match; followers all get the same.
  void Expect(const Texts& toAlice, const Texts& toBob, const Texts& toFollowers) {
    // Every client is read even after a mismatch, because EXPECT carries on. That leaves nothing
    // behind to confuse the next Expect of the same test, and a datagram sent to the wrong client
    // fails here instead of going unnoticed.
    EXPECT_EQ(toAlice, alice.Texts()) << "player 0";
    EXPECT_EQ(toBob, bob.Texts()) << "player 1";
    EXPECT_EQ(toFollowers, carol.Texts()) << "follower 0";
    EXPECT_EQ(toFollowers, dave.Texts()) << "follower 3";
    EXPECT_EQ(Texts{}, erin.Texts()) << "freed follower slot";
  }
};

TEST_F(Messages, EveryDatagramIsTheTextAndOneZeroByte) {
  std::string bytes;
  // One SendWin gives each side its own text, so the two players' datagrams differ in length: 6
  // letters and the zero byte make 7, 7 letters and the zero byte make 8.
  s->SendWin(0);
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  // The explicit length keeps the zero byte in the expected string; built from the literal alone,
  // the string would end before it.
  EXPECT_EQ(std::string("YOUWON\0", 7), bytes);
  ASSERT_TRUE(bob.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("YOULOST\0", 8), bytes);
  // The players' datagrams were already taken raw, so only the followers still have one. The empty
  // lists also prove that no second datagram was sent.
  Expect({}, {}, {"YOUWON"});

  s->SendEvent(0, 1);
  ASSERT_TRUE(alice.ReceiveRaw(&bytes, 500));
  // The line feed belongs to the text: 11 visible characters, the line feed and the zero byte make
  // 13.
  EXPECT_EQ(std::string("PLAYSOUND 1\n\0", 13), bytes);
  ASSERT_TRUE(carol.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(std::string("PLAYSOUND 1\n\0", 13), bytes);
  EXPECT_EQ(Texts{"PLAYSOUND 1\n"}, dave.Texts());
  EXPECT_EQ(Texts{}, alice.Texts());
  EXPECT_EQ(Texts{}, bob.Texts());
  EXPECT_EQ(Texts{}, carol.Texts());
}

TEST_F(Messages, BoardDatagramIsFourHundredAndTwoBytes) {
  s->SendUpdatedBlockmap();
  std::string bytes;
  ASSERT_TRUE(bob.ReceiveRaw(&bytes, 500));
  EXPECT_EQ(402u, bytes.size());
  EXPECT_EQ(EmptyBoardText() + std::string(1, '\0'), bytes);
  // Bob's copy was consumed by the raw read above, hence his empty list.
  Expect({EmptyBoardText()}, {}, {EmptyBoardText()});
}

TEST_F(Messages, SendingToAChannelWithoutAddressReachesNobody) {
  EXPECT_FALSE(net::SendUDPpacket(s->sock, 8, "HELLO"));  // follower slot 6: nobody bound
  EXPECT_FALSE(net::SendUDPpacket(s->sock, 31, "HELLO"));
  // The same text on a bound channel gets through, so the refusals above come from the missing
  // address and not from the socket.
  EXPECT_TRUE(net::SendUDPpacket(s->sock, 0, "HELLO"));
  Expect({"HELLO"}, {}, {});
}

TEST_F(Messages, UnboundSendFreesItsChannelAndLeavesTheSlotsBound) {
  udpclient stranger;
  EXPECT_TRUE(net::SendUDPpacket_unbound(s->sock, stranger.Address(), "PONG"));
  EXPECT_EQ(Texts{"PONG"}, stranger.Texts());
  // The spare channel must be empty again after the send, or it would stay tied to the stranger's
  // address.
  EXPECT_EQ(nullptr, SDLNet_UDP_GetPeerAddress(s->sock, net::kSpareChannel));
  struct bound {
    int channel;
    const udpclient* client;
  };
  // Follower slot j is channel 2 + j, so dave in slot 3 is on 5 and erin in slot 5 is on 7. Erin's
  // address stays bound although her slot is free.
  for (bound b : {bound{0, &alice}, bound{1, &bob}, bound{2, &carol}, bound{5, &dave}, bound{7, &erin}}) {
    IPaddress* address = SDLNet_UDP_GetPeerAddress(s->sock, b.channel);
    // A null address must end the test here, since the next lines dereference it. All clients
    // share one host, so the port is what tells them apart.
    ASSERT_NE(nullptr, address) << b.channel;
    EXPECT_EQ(b.client->Address().port, address->port) << b.channel;
    EXPECT_EQ(b.client->Address().host, address->host) << b.channel;
  }
  // Together with the five bound channels these cover 0 to 11, so an address bound to a wrong slot
  // shows up.
  for (int channel : {3, 4, 6, 8, 9, 10, 11})
    EXPECT_EQ(nullptr, SDLNet_UDP_GetPeerAddress(s->sock, channel)) << channel;
  Expect({}, {}, {});
}

TEST_F(Messages, BoardGoesToEveryoneRowAfterRow) {
  s->SendUpdatedBlockmap();
  Expect({EmptyBoardText()}, {EmptyBoardText()}, {EmptyBoardText()});

  // Row 27, column 13 lands at 9 + 14 * 27 + 13 = 400.
  s->blocks[27][13] = 5;
  s->blocks[0][0] = 1;
  // A cell off the diagonal tells the two orders apart: row after row it is character 9 + 42 + 4 =
  // 55, column after column it would be 9 + 28 * 4 + 3 = 124.
  s->blocks[3][4] = 7;
  s->SendUpdatedBlockmap();
  std::string expected = EmptyBoardText();
  expected[400] = '5';           // the last character
  expected[9] = '1';             // right after the space
  expected[9 + 14 * 3 + 4] = '7';
  Expect({expected}, {expected}, {expected});
}

TEST_F(Messages, ScoresLinesAndResultInBothPerspectives) {
  // All four values differ, so a message that took the wrong player's number or the wrong counter
  // cannot pass.
  s->players[0].score = 7;
  s->players[1].score = 325;
  s->players[0].lines = 1;
  s->players[1].lines = 12;
  // One message and what each side must read. The call is stored and runs only in the loop, so its
  // datagrams are checked before the next row sends.
  struct example {
    std::function<void()> send;
    Texts toAlice, toBob, toFollowers;
  };
  // Followers expect the same text as alice in every row, also when the message is about player 1.
  // A winner of -1 means that nobody has won, and nothing is sent.
  const example examples[] = {
      {[&] { s->SendScores(1); }, {"ENEMYSCORE 325"}, {"YOURSCORE 325"}, {"ENEMYSCORE 325"}},
      {[&] { s->SendScores(0); }, {"YOURSCORE 7"}, {"ENEMYSCORE 7"}, {"YOURSCORE 7"}},
      {[&] { s->SendLines(1); }, {"ENEMYLINES 12"}, {"YOURLINES 12"}, {"ENEMYLINES 12"}},
      {[&] { s->SendLines(0); }, {"YOURLINES 1"}, {"ENEMYLINES 1"}, {"YOURLINES 1"}},
      {[&] { s->SendWin(1); }, {"YOULOST"}, {"YOUWON"}, {"YOULOST"}},
      {[&] { s->SendWin(0); }, {"YOUWON"}, {"YOULOST"}, {"YOUWON"}},
      {[&] { s->SendWin(-1); }, {}, {}, {}},
  };
  for (const example& e : examples) {
    e.send();
    Expect(e.toAlice, e.toBob, e.toFollowers);
  }
}

TEST_F(Messages, ClockAndPingTimesGoToOnePlayerAndFollowersWatchPlayerZero) {
  s->gametime = 30000;
  s->timestep = 1;
  s->players[0].ping = 35;
  s->SendTime(0);
  Expect({"TIMELEFT 30000 1"}, {}, {"TIMELEFT 30000 1"});
  // A clock below zero is sent as it stands, not raised to 0.
  s->gametime = -4;
  s->timestep = 6000;
  s->SendTime(1);
  Expect({}, {"TIMELEFT -4 6000"}, {});
  // PINGTIME has no separate enemy message: the recipient's own ping comes first and the
  // opponent's second, so the same pair arrives in reverse order for player 1. Player 1's ping is
  // not set here and reads 9999.
  s->SendPing(0);
  Expect({"PINGTIME 35 9999"}, {}, {"PINGTIME 35 9999"});
  s->SendPing(1);
  Expect({}, {"PINGTIME 9999 35"}, {});
}

TEST_F(Messages, SoundCueHasNoEnemyForm) {
  // A cue for player 1 reaches neither the opponent nor the followers, who hear only what player 0
  // hears.
  s->SendEvent(1, 0);
  Expect({}, {"PLAYSOUND 0\n"}, {});
  s->SendEvent(0, 1);
  Expect({"PLAYSOUND 1\n"}, {}, {"PLAYSOUND 1\n"});
}

TEST_F(Messages, ShotPermissionAndNewGameWishInBothPerspectives) {
  struct example {
    std::function<void()> prepare;
    int player;
    bool wish;  // SendWantNewgame rather than SendCanShoot
    Texts toAlice, toBob, toFollowers;
  };
  // A shootwait of 0 or less permits the shot and a positive one forbids it; any nonzero newgame
  // here counts as a wish. Values stay set from row to row, so player 0 still has 12 while player
  // 1 is tested, which shows that only the named player's state is reported.
  const example examples[] = {
      {[&] { s->players[0].shootwait = -1; }, 0, false, {"YOUCANSHOOT"}, {"ENEMYCANSHOOT"}, {"YOUCANSHOOT"}},
      {[&] { s->players[0].shootwait = 0; }, 0, false, {"YOUCANSHOOT"}, {"ENEMYCANSHOOT"}, {"YOUCANSHOOT"}},
      {[&] { s->players[0].shootwait = 12; }, 0, false, {"YOUNOSHOOT"}, {"ENEMYNOSHOOT"}, {"YOUNOSHOOT"}},
      {[&] { s->players[1].shootwait = 1; }, 1, false, {"ENEMYNOSHOOT"}, {"YOUNOSHOOT"}, {"ENEMYNOSHOOT"}},
      {[&] { s->players[1].shootwait = -1; }, 1, false, {"ENEMYCANSHOOT"}, {"YOUCANSHOOT"}, {"ENEMYCANSHOOT"}},
      {[&] { s->players[0].newgame = 1; }, 0, true, {"YOUNEWGAME"}, {"ENEMYNEWGAME"}, {"YOUNEWGAME"}},
      {[&] { s->players[0].newgame = 0; }, 0, true, {"YOUNONEWGAME"}, {"ENEMYNONEWGAME"}, {"YOUNONEWGAME"}},
      {[&] { s->players[1].newgame = 500; }, 1, true, {"ENEMYNEWGAME"}, {"YOUNEWGAME"}, {"ENEMYNEWGAME"}},
      {[&] { s->players[1].newgame = 0; }, 1, true, {"ENEMYNONEWGAME"}, {"YOUNONEWGAME"}, {"ENEMYNONEWGAME"}},
  };
  for (const example& e : examples) {
    e.prepare();
    if (e.wish) s->SendWantNewgame(e.player);
    else s->SendCanShoot(e.player);
    Expect(e.toAlice, e.toBob, e.toFollowers);
  }
}

TEST_F(Messages, PieceIsReportedWithTheSameNumbersToBothPlayers) {
  // Put takes the entry, then the type, then the other numbers; the message moves the type to the
  // fourth place. Put(1, 3, 4, 5, 0, 1) therefore reads "3 5 0 4 1".
  Put(1, 3, 4, 5, 0, 1);
  s->SendUpdatedPlayersBlock(1, 3);
  Expect({"ENEMYBLOCK 3 5 0 4 1"}, {"YOURBLOCK 3 5 0 4 1"}, {"ENEMYBLOCK 3 5 0 4 1"});
  Put(0, 3, 4, 5, 0, 1);
  s->SendUpdatedPlayersBlock(0, 3);
  Expect({"YOURBLOCK 3 5 0 4 1"}, {"ENEMYBLOCK 3 5 0 4 1"}, {"YOURBLOCK 3 5 0 4 1"});
  // A negative number goes out unchanged.
  Put(0, 4, 6, -1, 17, 2);
  s->SendUpdatedPlayersBlock(0, 4);
  Expect({"YOURBLOCK 4 -1 17 6 2"}, {"ENEMYBLOCK 4 -1 17 6 2"}, {"YOURBLOCK 4 -1 17 6 2"});
}

TEST_F(Messages, DeletedPieceIsReleasedAndReportedAsDeleted) {
  Put(1, 2, 3, 5, 8, 0);
  s->DeletePlayersBlock(1, 2);
  EXPECT_EQ(nullptr, s->players[1].blocks[2]);
  Expect({"ENEMYBLOCKDELETED 2"}, {"YOURBLOCKDELETED 2"}, {"ENEMYBLOCKDELETED 2"});
  Put(0, 4, 3, 5, 8, 0);
  s->DeletePlayersBlock(0, 4);
  EXPECT_EQ(nullptr, s->players[0].blocks[4]);
  Expect({"YOURBLOCKDELETED 4"}, {"ENEMYBLOCKDELETED 4"}, {"YOURBLOCKDELETED 4"});

  // A later full refresh reports the entry as deleted too.
  s->SendEverything();
  Texts toBob = bob.Texts();
  // Only this entry is looked for; the complete list and its order are checked by the FullRefresh
  // tests.
  EXPECT_NE(std::find(toBob.begin(), toBob.end(), "YOURBLOCKDELETED 2"), toBob.end()) << Join(toBob);
  alice.Texts();
  carol.Texts();
  dave.Texts();
}

TEST_F(Messages, SlotViewGoesToOnePlayerWithTheHeldPieceType) {
  // The message holds the five slots, then the last argument given here, then the type of the held
  // piece or 0. Player 1's 6 comes from the piece in entry 2, not from a slot.
  SetSlots(0, {1, 0, 3, 7, 2}, 2);
  s->players[0].controlling = -1;  // no held piece
  SetSlots(1, {4, 5, 6, 7, 1}, 4);
  Put(1, 2, 6, 5, 0, 1);
  s->players[1].controlling = 2;
  s->SendUpdatedPlayersSlots(0);
  Expect({"YOURSLOTS 1 0 3 7 2 2 0", "ENEMYSLOTS 4 5 6 7 1 4 6"}, {},
         {"YOURSLOTS 1 0 3 7 2 2 0", "ENEMYSLOTS 4 5 6 7 1 4 6"});
  // The recipient's own slots come first whichever player it is, and the followers get nothing for
  // player 1.
  s->SendUpdatedPlayersSlots(1);
  Expect({}, {"YOURSLOTS 4 5 6 7 1 4 6", "ENEMYSLOTS 1 0 3 7 2 2 0"}, {});

  // `controlling` naming an empty entry counts as no held piece.
  s->players[1].DropPiece(2);
  s->SendUpdatedPlayersSlots(1);
  Expect({}, {"YOURSLOTS 4 5 6 7 1 4 0", "ENEMYSLOTS 1 0 3 7 2 2 0"}, {});
}

// A game in progress in which the two players differ in every pair of messages, so a full refresh
// that mixes up the sides or the order cannot match the expected lists.
class FullRefresh : public Messages {
 protected:
  void SetUp() override {
    // The base must run first: it starts the server and seats the players that the lines below
    // change.
    Messages::SetUp();
    SetSlots(0, {1, 2, 3, 4, 5}, 0);
    Put(0, 0, 1, 5, 24, 0);  // held
    s->players[0].controlling = 0;
    // The speed appears in none of the expected messages; YOURBLOCK 2 carries only the five
    // numbers given to Put.
    Put(0, 2, 6, 3, 15, 1)->SetSpeed(40, -1);  // in flight
    SetSlots(1, {7, 7, 6, 5, 4}, 1);
    // Entry 0 has to be empty, because the lists expect it as deleted and player 1's held piece in
    // entry 1.
    s->players[1].DropPiece(0);
    Put(1, 1, 7, 5, 0, 1);
    s->players[1].controlling = 1;
    s->players[0].shootwait = 0;
    s->players[1].shootwait = 12;
    s->players[1].newgame = 300;
    s->gametime = 30000;
    s->timestep = 1;
    s->players[0].ping = 35;
    s->players[0].lines = 2;
    s->players[0].score = 225;
    s->blocks[27][13] = 5;
    board = EmptyBoardText();
    board[400] = '5';
  }

  // The expected board text, kept in step with s->blocks by hand: a test that changes a cell must
  // change both.
  std::string board;

  // 25 texts: 2 for the greeting, 2 for shooting, 10 for the pieces, the board, 2 for the wishes,
  // clock, ping, and 2 each for lines, scores and slots. Empty piece entries are reported too, so
  // a client can clear what it still shows.
  Texts ForAlice() const {
    return {"YOUARETWO",
            "ENEMYNICK bob",
            "YOUCANSHOOT",
            "ENEMYNOSHOOT",
            "YOURBLOCK 0 5 24 1 0",
            "YOURBLOCKDELETED 1",
            "YOURBLOCK 2 3 15 6 1",
            "YOURBLOCKDELETED 3",
            "YOURBLOCKDELETED 4",
            "ENEMYBLOCKDELETED 0",
            "ENEMYBLOCK 1 5 0 7 1",
            "ENEMYBLOCKDELETED 2",
            "ENEMYBLOCKDELETED 3",
            "ENEMYBLOCKDELETED 4",
            board,
            "YOUNONEWGAME",
            "ENEMYNEWGAME",
            "TIMELEFT 30000 1",
            "PINGTIME 35 9999",
            "YOURLINES 2",
            "ENEMYLINES 0",
            "YOURSCORE 225",
            "ENEMYSCORE 0",
            "YOURSLOTS 1 2 3 4 5 0 1",
            "ENEMYSLOTS 7 7 6 5 4 1 7"};
  }

  // The order follows the player number, not the side: player 0's messages come first even where
  // they read ENEMY for bob. Only the slots start with the recipient's own.
  Texts ForBob() const {
    return {"YOUARETWO",
            "ENEMYNICK alice",
            "ENEMYCANSHOOT",
            "YOUNOSHOOT",
            "ENEMYBLOCK 0 5 24 1 0",
            "ENEMYBLOCKDELETED 1",
            "ENEMYBLOCK 2 3 15 6 1",
            "ENEMYBLOCKDELETED 3",
            "ENEMYBLOCKDELETED 4",
            "YOURBLOCKDELETED 0",
            "YOURBLOCK 1 5 0 7 1",
            "YOURBLOCKDELETED 2",
            "YOURBLOCKDELETED 3",
            "YOURBLOCKDELETED 4",
            board,
            "ENEMYNONEWGAME",
            "YOUNEWGAME",
            "TIMELEFT 30000 1",
            "PINGTIME 9999 35",
            "ENEMYLINES 2",
            "YOURLINES 0",
            "ENEMYSCORE 225",
            "YOURSCORE 0",
            "YOURSLOTS 7 7 6 5 4 1 7",
            "ENEMYSLOTS 1 2 3 4 5 0 1"};
  }

  // Followers see player 0's side, and both nicknames after "YOUARETWO".
  Texts ForFollowers() const {
    // Derived from alice's list so that the two cannot drift apart. Index 2 is behind "YOUARETWO"
    // and the enemy's nickname, and the extra line makes 26.
    Texts texts = ForAlice();
    texts.insert(texts.begin() + 2, "YOURNICK alice");
    return texts;
  }
};

TEST_F(FullRefresh, EachPlayerGetsTwentyFiveDatagramsInOrder) {
  s->SendEverything();
  Texts toAlice = alice.Texts(), toBob = bob.Texts();
  EXPECT_EQ(25u, toAlice.size());
  EXPECT_EQ(25u, toBob.size());
  EXPECT_EQ(ForAlice(), toAlice);
  EXPECT_EQ(ForBob(), toBob);
  carol.Texts();
  dave.Texts();
}

TEST_F(FullRefresh, EachFollowerGetsTwentySixDatagramsFromPlayerZerosSide) {
  s->SendEverything();
  Texts toCarol = carol.Texts();
  EXPECT_EQ(26u, toCarol.size());
  EXPECT_EQ(ForFollowers(), toCarol);
  EXPECT_EQ(ForFollowers(), dave.Texts());
  EXPECT_EQ(Texts{}, erin.Texts());
  alice.Texts();
  bob.Texts();
}

TEST_F(FullRefresh, DecidedGameEndsWithTheResult) {
  // The result is the last message of the refresh. While no winner is set it is left out, which is
  // why the other refresh tests expect one datagram fewer.
  s->winner = 1;
  s->SendEverything();
  Texts alices = ForAlice(), bobs = ForBob(), followers = ForFollowers();
  alices.push_back("YOULOST");
  bobs.push_back("YOUWON");
  followers.push_back("YOULOST");
  Expect(alices, bobs, followers);
  EXPECT_EQ(26u, alices.size());
  EXPECT_EQ(27u, followers.size());
}

TEST_F(FullRefresh, WithoutFollowersNothingReachesTheFollowerChannels) {
  // The followers keep their slots and bound addresses, so the setting alone has to stop every
  // copy.
  s->Config.followers = 0;
  s->SendEverything();
  s->SendUpdatedBlockmap();
  s->SendScores(0);
  s->SendScores(1);
  s->SendLines(0);
  s->SendLines(1);
  s->SendWin(0);
  s->SendTime(0);
  s->SendPing(0);
  s->SendEvent(0, 0);
  s->SendCanShoot(0);
  s->SendWantNewgame(0);
  s->SendUpdatedPlayersBlock(0, 0);
  s->SendUpdatedPlayersSlots(0);
  // Deleting comes last because it removes a piece that the refresh reports as present.
  s->DeletePlayersBlock(0, 2);
  EXPECT_EQ(Texts{}, carol.Texts());
  EXPECT_EQ(Texts{}, dave.Texts());
  EXPECT_EQ(Texts{}, erin.Texts());
  // The players still got all of it: the refresh and the messages after it.
  EXPECT_EQ(25u + 15u, alice.Texts().size());
  // Alice's 15 are one for each of the 14 calls after the refresh and a second one for the slots.
  // Bob misses the clock, the ping, the sound and both slot messages, which leaves 10.
  EXPECT_EQ(25u + 10u, bob.Texts().size());
}
