// A recorded game played back: the datagrams' texts of a recording fed, in
// order, to the client library exactly as a live spectator feeds what it
// receives (ParseServerMessage, then GameView::Apply), each when the
// replay's clock reaches the millisecond it was recorded at.
//
// The clock is driven from outside (Advance), so that the terminal drives it
// with real time and a test with a clock of its own. Speeds are 0.25x to 8x,
// powers of two, so that the replay's time is kept exactly in quarters of a
// millisecond: at 1x a datagram recorded at 1234 ms is shown after exactly
// 1234 ms of Advance, at 2x after 617.
//
// The picture at a time T is the result of every datagram recorded at T or
// before, from the start. Seeking replays them from the nearest copy of the
// view kept on the way (a GameView is a plain value; one every
// kSnapshotEvery datagrams), so a jump costs at most that many datagrams.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "game_view.h"
#include "message.h"
#include "result_log.h"

namespace tessarin {

struct ReplayDatagram {
  long long ms = 0;  // from the recording's start
  std::string text;  // the datagram's text as received (before its zero byte)
};

class ReplayPlayer {
 public:
  static constexpr std::size_t kSnapshotEvery = 256;
  static constexpr int kSlowest = 1;   // quarters per millisecond: 0.25x
  static constexpr int kFastest = 32;  // 8x
  // The view's and the result log's clock: the replay's time plus this, so
  // that it is never zero (zero tells the view that no clock is given) and
  // runs on between the server's reports as a live spectator's does.
  static constexpr long long kClockOrigin = 1000000;

  // Told about each datagram as playing reaches it (not when seeking):
  // `message` is nullptr for a datagram the client library cannot read.
  using Listener = std::function<void(const ReplayDatagram& datagram, const ServerMessage* message,
                                      ParseStatus status)>;

  // `lengthMs`: the recording's end; datagrams come in order of time.
  ReplayPlayer(std::vector<ReplayDatagram> datagrams, long long lengthMs);

  void SetListener(Listener listener) { listener_ = std::move(listener); }

  // `elapsedMs` of the driving clock went by: unless paused, the replay's
  // time moves on by that times the speed (to the end at most), and every
  // datagram it reached is applied (at 0 too: Advance(0) at the start shows
  // what was recorded at 0).
  void Advance(long long elapsedMs);
  // The picture at `ms` (held within 0 and the length); the listener is not
  // told. Playing or paused stays as it was.
  void Seek(long long ms);

  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  // Doubles or halves the speed within 0.25x and 8x; false at the limit.
  bool Faster();
  bool Slower();
  // Quarters per millisecond: 1 (0.25x) ... 32 (8x).
  bool SetSpeedQuarters(int quarters);
  int SpeedQuarters() const { return speed_; }

  // The replay's time in whole milliseconds (rounded down).
  long long NowMs() const { return position_ / 4; }
  long long LengthMs() const { return lengthMs_; }
  bool AtEnd() const { return position_ >= lengthMs_ * 4; }
  // Milliseconds of the driving clock until the next datagram is due at
  // this speed (0: due now), or until the end when none is left.
  long long MsUntilNext() const;
  // Datagrams applied to the picture so far.
  std::size_t Applied() const { return next_; }
  std::size_t Count() const { return datagrams_.size(); }
  const std::vector<ReplayDatagram>& Datagrams() const { return datagrams_; }

  const GameView& View() const { return view_; }
  const ResultLog& Results() const { return results_; }

 private:
  struct Snapshot {
    std::size_t next;  // datagrams applied before it
    GameView view;
    ResultLog results;
  };

  // Applies datagrams_[next_]; tells the listener when `tell`.
  void ApplyNext(bool tell);
  void ApplyDue(bool tell);
  void TakeSnapshots();

  std::vector<ReplayDatagram> datagrams_;
  long long lengthMs_;
  std::vector<Snapshot> snapshots_;
  Listener listener_;

  GameView view_;
  ResultLog results_{false};
  ServerMessage message_;
  std::size_t next_ = 0;
  long long position_ = 0;  // quarters of a millisecond
  int speed_ = 4;
  bool paused_ = false;
};

// "1:05.3" for a number of milliseconds: minutes, seconds, tenths.
std::string ReplayClockText(long long ms);
// "0.25x" ... "8x".
std::string ReplaySpeedText(int quarters);

}  // namespace tessarin
