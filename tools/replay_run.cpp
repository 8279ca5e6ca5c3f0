/*
 * Plays a recording either as plain lines or on the live spectator's screen. RunReplay loads the
 * recording, moves its datagrams into a ReplayPlayer and hands that to one of two loops; both
 * measure real time and feed the elapsed milliseconds to Advance. The plain loop prints from the
 * player's listener, while the drawn one sets no listener and learns from Applied() that the
 * picture has moved on. Recording and player belong to RunReplay and must outlive the loop that
 * refers to them.
 */
#include "replay_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board_render.h"
#include "live_screen.h"
#include "plain_picture.h"
#include "replay_player.h"
#include "replay_source.h"
#include "server_list.h"
#include "terminal.h"
#include "udp_client.h"

namespace tessarin {
namespace {

// Counted in the recording's time, not the viewer's: at 8x an arrow still moves by 5000 recorded
// milliseconds.
constexpr long long kSeekStepMs = 5000;
// The longest sleep between two looks at the keys and signals.
constexpr long long kLongestWaitMs = 10;

// Keep this in step with ReadKeys, which decides what the keys do; it also takes a few that are
// not listed, such as [ and ].
const char kReplayKeys[] = "space pause  + - speed  <- -> 5 s  home end  0-9 jump  ? rules  q quit";

// The check on the second byte keeps a longer UTF-8 character from matching by its first byte
// alone.
bool IsCharacter(const Key& key, char c) {
  return key.kind == KeyKind::Character && key.text[0] == c && key.text[1] == '\0';
}

// The first line of a plain replay: what was recorded, where and when.
void PrintHeader(const meta::parsed_recording& recording, long long lengthMs) {
  std::string from = recording.joined ? "joined at " + recording.joinedAt : "from the start";
  std::printf("replay of %s \"%s\", started %s, %s, %s long, %s\n", recording.server.c_str(),
              PrintableListText(recording.description, LocaleSpeaksUtf8()).c_str(), recording.started.c_str(),
              from.c_str(), ReplayClockText(lengthMs).c_str(), recording.outcome.c_str());
}

// Writes one digit per cell, so it relies on cell values from 0 to 9: a cell holding 3 becomes
// '3'. The extra place in the array is for the closing zero.
void PrintFinalBoard(const GameView& view) {
  char digits[kBoardCells + 1];
  for (int i = 0; i < kBoardCells; ++i) digits[i] = static_cast<char>('0' + view.LastBoardMessage()[i]);
  digits[kBoardCells] = '\0';
  std::printf("final board %s\n", digits);
}

// --plain: every datagram as the live spectator prints it (PINGs left out
// as there), each when the replay reaches it, or all at once with --instant.
int PlayPlain(const ToolOptions& options, const meta::parsed_recording& recording, ReplayPlayer& player) {
  PicturePrinter pictures;
  // The listener holds references to this function's locals, so the player must not be advanced
  // once PlayPlain has returned.
  player.SetListener([&](const ReplayDatagram& datagram, const ServerMessage* message, ParseStatus status) {
    if (message == nullptr) {
      std::string raw = meta::EscapeDatagram(datagram.text.data(), datagram.text.size());
      std::fprintf(stderr, "malformed (%s): %s\n", DescribeParseStatus(status), raw.c_str());
      return;
    }
    if (message->kind == MessageKind::Ping) return;
    char line[1024];
    FormatMessage(*message, line, sizeof line);
    std::printf("%s\n", line);
    if (options.pictures) pictures.Print(stdout, player.View(), datagram.ms);
  });
  PrintHeader(recording, player.LengthMs());
  if (options.instant) {
    // Four times the length reaches the end even at the slowest speed, where a millisecond of
    // Advance moves the replay by a quarter: a 60000 ms recording needs 240000. Faster speeds
    // overshoot, and Advance stops at the end.
    player.Advance(player.LengthMs() * 4 + 1);
  } else {
    long long last = MonotonicMs();
    while (!player.AtEnd() && !StopRequested()) {
      // With no keys to read, the wait may be five times the screen's, 50 ms; the cap is there so
      // that a stop request is noticed during a long silence in the recording.
      long long wait = std::min(player.MsUntilNext(), kLongestWaitMs * 5);
      if (wait > 0) usleep(static_cast<useconds_t>(wait * 1000));
      long long now = MonotonicMs();
      // Advance gets the time measured, not the time asked of usleep, so sleeping too long delays
      // a line but does not make the replay drift.
      player.Advance(now - last);
      last = now;
    }
  }
  // A stopped replay ends without the summary, since its board would not be the final one.
  if (StopRequested()) return StopExitStatus();
  char result[160];
  FormatLastGameLine(player.View().LastFinishedGame(), result, sizeof result);
  std::printf("replayed %s; %s\n", ReplayClockText(player.NowMs()).c_str(), result);
  PrintFinalBoard(player.View());
  return 0;
}

// The drawn replay: the live spectator's screen, the replay's place, length
// and speed where the chat line would be, and its keys under them.
class ReplayScreen {
 public:
  ReplayScreen(const ToolOptions& options, const meta::parsed_recording& recording, ReplayPlayer& player)
      : recording_(recording), player_(player), screen_(StyleFor(options)) {
    // The screen reads the log through this pointer. It is a member of the player, so its address
    // holds across seeks.
    screen_.Style().results = &player_.Results();
  }

  int Run() {
    char why[200];
    if (!screen_.Enter(why, sizeof why)) {
      std::fprintf(stderr, "tessarin-watch: cannot draw the replay: %s\n", why);
      return 1;
    }
    long long last = MonotonicMs();
    while (!StopRequested() && !quit_) {
      ReadKeys();
      long long now = MonotonicMs();
      std::size_t applied = player_.Applied();
      // The count is taken before Advance and compared after it, so the screen is marked only when
      // a datagram was really applied. Seeks happen earlier, in ReadKeys, and mark the screen
      // themselves.
      player_.Advance(now - last);
      last = now;
      if (player_.Applied() != applied) screen_.MarkChanged();
      UpdateStatus();
      // The result is followed on the replay's clock, which the player's log also uses, so how
      // long it stays up depends on recorded time. Tend gets the real clock instead.
      screen_.FollowTheResult(player_.View(), ReplayPlayer::kClockOrigin + player_.NowMs());
      screen_.Tend(player_.View(), now);
      long long wait = player_.Paused() || player_.AtEnd() ? kLongestWaitMs : player_.MsUntilNext();
      // Held between 1 and 10 ms: a datagram due now (0) still sleeps 1 ms rather than spinning,
      // and one due in 2500 ms sleeps 10 so that keys are answered promptly.
      usleep(static_cast<useconds_t>(std::max(1LL, std::min(wait, kLongestWaitMs)) * 1000));
    }
    screen_.Leave();
    if (StopRequested()) return StopExitStatus();
    return 0;
  }

 private:
  static RenderStyle StyleFor(const ToolOptions& options) {
    RenderStyle style;
    style.color = options.color;
    style.canChat = false;
    style.replayKeys = kReplayKeys;
    return style;
  }

  void UpdateStatus() {
    // The end is tested first, so a replay paused at its end reads "the end".
    const char* state = player_.AtEnd() ? "the end" : player_.Paused() ? "paused" : "playing";
    std::string status = ReplayClockText(player_.NowMs()) + " / " + ReplayClockText(player_.LengthMs()) + "  " +
                         ReplaySpeedText(player_.SpeedQuarters()) + "  " + state;
    if (recording_.joined) status += "  joined " + recording_.joinedAt;
    // The clock text changes only every tenth of a second, so most passes of the loop stop here
    // and cause no redraw.
    if (status == status_) return;
    status_ = status;
    // The style keeps a bare pointer into status_, which is why the text is a member, and why the
    // pointer is set again after each assignment: that may have moved the characters.
    screen_.Style().replayStatus = status_.c_str();
    screen_.MarkChanged();
  }

  void SeekTo(long long ms) {
    player_.Seek(ms);
    screen_.MarkChanged();
  }

  void ReadKeys() {
    Key key;
    while (screen_.ReadKey(key)) {
      RenderStyle& style = screen_.Style();
      // Escape only closes the rules; it does not open them.
      if (key.kind == KeyKind::Help || IsCharacter(key, '?') || (key.kind == KeyKind::Escape && style.showRules)) {
        style.showRules = !style.showRules;
      } else if (IsCharacter(key, 'q') || IsCharacter(key, 'Q')) {
        quit_ = true;
      } else if (IsCharacter(key, ' ')) {
        // At the end, play means from the start again.
        if (player_.AtEnd()) {
          SeekTo(0);
          player_.SetPaused(false);
        } else {
          player_.SetPaused(!player_.Paused());
        }
      } else if (IsCharacter(key, '+') || IsCharacter(key, ']') || IsCharacter(key, '=')) {
        player_.Faster();
      } else if (IsCharacter(key, '-') || IsCharacter(key, '[')) {
        player_.Slower();
      } else if (key.kind == KeyKind::Left) {
        // This may fall below 0, and the step forward may pass the end; Seek holds both within the
        // recording.
        SeekTo(player_.NowMs() - kSeekStepMs);
      } else if (key.kind == KeyKind::Right) {
        SeekTo(player_.NowMs() + kSeekStepMs);
      } else if (key.kind == KeyKind::Home) {
        SeekTo(0);
      } else if (key.kind == KeyKind::End) {
        SeekTo(player_.LengthMs());
      } else if (key.kind == KeyKind::Character && key.text[0] >= '0' && key.text[0] <= '9' && key.text[1] == '\0') {
        // Each digit is a tenth of the length: in a 120000 ms recording 5 jumps to 60000 and 9 to
        // 108000. Multiplying before dividing keeps the rounding below one millisecond.
        SeekTo(player_.LengthMs() * (key.text[0] - '0') / 10);
      }
      screen_.MarkChanged();
    }
  }

  const meta::parsed_recording& recording_;
  ReplayPlayer& player_;
  LiveScreen screen_;
  std::string status_;
  bool quit_ = false;
};

}  // namespace

int RunReplay(const ToolOptions& options, bool drawing) {
  meta::parsed_recording recording;
  std::string error;
  if (!LoadRecording(options.replay, recording, error)) {
    std::fprintf(stderr, "tessarin-watch: %s: %s\n", options.replay, error.c_str());
    return 1;
  }
  // TakeDatagrams empties only the lines, so endMs and the fields the header and status use remain
  // valid, whichever argument is evaluated first.
  ReplayPlayer player(TakeDatagrams(recording), recording.endMs);
  player.SetSpeedQuarters(options.speedQuarters);
  if (!drawing) return PlayPlain(options, recording, player);
  return ReplayScreen(options, recording, player).Run();
}

}  // namespace tessarin
