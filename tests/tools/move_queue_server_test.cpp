// The move queue against the real tessarind: quick presses, more than the
// server's move allowance takes at once, all end up on the board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "game_view.h"
#include "message.h"
#include "move_queue.h"
#include "process.h"
#include "udp_client.h"

using namespace tessarin;

namespace {

// One seat at the server, its picture of the game kept up to date.
class Seat {
 public:
  bool Join(int port, const char* nick) {
    if (!socket_.IsOpen() && !socket_.Open("127.0.0.1", port)) return false;
    return socket_.Send((std::string("CONNECT ") + nick).c_str());
  }

  // Takes in what has arrived within `waitMs`; answers PINGs.
  void Listen(int waitMs) {
    char buffer[2048];
    int got = socket_.Receive(buffer, sizeof buffer - 1, waitMs);
    while (got > 0) {
      ServerMessage message;
      if (ParseServerMessage(buffer, static_cast<std::size_t>(got), message) == ParseStatus::Ok) {
        view_.Apply(message, MonotonicMs());
        queue_.OnMessage(message, view_);
        if (message.kind == MessageKind::Ping) socket_.Send(("PONG " + std::to_string(message.numbers[0])).c_str());
        if (message.kind == MessageKind::YourBlock && view_.HeldPiece(Side::Own) != nullptr) ++heldReports_;
      }
      got = socket_.Receive(buffer, sizeof buffer - 1, 0);
    }
  }

  // Sends what the queue hands out now.
  void SendQueued() {
    while (const char* command = queue_.Next(view_, MonotonicMs())) {
      socket_.Send(command);
      ++moves_;
    }
  }

  GameView view_;
  move_queue queue_;
  int moves_ = 0;
  int heldReports_ = 0;

 private:
  UdpClient socket_;
};

TEST(MoveQueueAtTheServer, NineQuickPressesMoveThePieceNineTimes) {
  std::string folder = MakeTempFolder();
  int port = FreeUdpPort();
  // Slow pieces and a long game: nothing but the presses moves the held piece.
  ASSERT_TRUE(WriteWholeFile(folder + "/server.conf", "port=" + std::to_string(port) +
                                                          "\ngametime=10\nfollowers=0\ntimeout=5000\n"));
  ChildProcess server;
  ASSERT_TRUE(server.Start({TESSARIND_PATH, folder + "/server.conf"}, folder + "/server.txt"));

  Seat ann, bob;
  long long deadline = MonotonicMs() + 10000;
  long long askedAt = 0;
  bool joined = false;
  while (!joined && MonotonicMs() < deadline) {
    // The server may not listen yet: ask again, at a polite pace, until it
    // answers.
    if (MonotonicMs() - askedAt >= 250) {
      askedAt = MonotonicMs();
      if (ann.view_.GetPresence() == Presence::Connecting) {
        ASSERT_TRUE(ann.Join(port, "ann"));
      }
      if (bob.view_.GetPresence() == Presence::Connecting) {
        ASSERT_TRUE(bob.Join(port, "bob"));
      }
    }
    usleep(10 * 1000);
    ann.Listen(0);
    bob.Listen(0);
    joined = ann.view_.GetPresence() == Presence::Playing && ann.view_.HeldPiece(Side::Own) != nullptr;
  }
  ASSERT_TRUE(joined) << ReadWholeFile(folder + "/server.txt");
  int start = ann.view_.HeldPiece(Side::Own)->x;
  int reportsBefore = ann.heldReports_;

  // Three LEFT and six RIGHT in one go: the server alone would take four.
  for (int i = 0; i < 3; ++i) ann.queue_.Press(-1);
  for (int i = 0; i < 6; ++i) ann.queue_.Press(1);
  deadline = MonotonicMs() + 5000;
  while ((ann.queue_.Pending() > 0 || ann.heldReports_ - reportsBefore < ann.moves_) && MonotonicMs() < deadline) {
    ann.SendQueued();
    ann.Listen(5);
    bob.Listen(0);
  }
  ann.Listen(200);
  ASSERT_NE(ann.view_.HeldPiece(Side::Own), nullptr);
  EXPECT_EQ(ann.moves_, 9);
  EXPECT_EQ(ann.heldReports_ - reportsBefore, 9) << "every move sent was taken";
  EXPECT_EQ(ann.view_.HeldPiece(Side::Own)->x, start + 3);
}

}  // namespace
