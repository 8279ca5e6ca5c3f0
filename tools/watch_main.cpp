// tessarin-watch: a terminal spectator for a Tessarin server.
//
// It joins with FOLLOW (the server must serve followers and have two players),
// answers every PING, and either draws the game in the terminal, refreshed as
// messages arrive, or, with --plain, when standard output is not a terminal
// or when the terminal cannot move its cursor (TERM=dumb), prints one line
// per message for scripts and tests.
//
// With --ping it is a health check instead: one PING, the round trip of the
// PONG on standard output and status 0, or a line on standard error and
// status 1 when none comes within --timeout.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board_render.h"
#include "live_screen.h"
#include "session.h"
#include "terminal.h"
#include "tool_start.h"

using namespace tessarin;

namespace {

constexpr int kServerSilenceMs = 10000;
constexpr int kLingerMs = 500;
const char kRetryableRefusal[] = "Not enough players to follow!";

void PrintUsage(FILE* to) {
  std::fprintf(to,
      "usage: tessarin-watch [--host HOST] [--port PORT] [--nick NAME] [--games N] [--plain]\n"
      "                      [--no-color] [--retry SECONDS]\n"
      "       tessarin-watch --ping [--host HOST] [--port PORT] [--timeout MS]\n"
      "  --games N        quit after N finished games (default: watch until interrupted)\n"
      "  --plain          one line per server message instead of drawing the board\n"
      "  --no-color       draw pieces as letters instead of colours\n"
      "  --retry SECONDS  keep asking while the server has fewer than two players\n"
      "  --ping           send one PING, print the round trip of the PONG and exit\n"
      "  --timeout MS     how long --ping waits, 1 to 60000 (default 1000)\n"
      "Drawing needs 80 x 24 in colour, 80 x 31 in letters; q or Ctrl-C quits.\n");
}

void PrintBoardLine(const char* label, const GameView& view) {
  char digits[kBoardCells + 1];
  for (int i = 0; i < kBoardCells; ++i) digits[i] = static_cast<char>('0' + view.LastBoardMessage()[i]);
  digits[kBoardCells] = '\0';
  std::printf("%s %s\n", label, digits);
}

class Watcher : public SessionListener {
 public:
  Watcher(Session& session, const ToolOptions& options, bool drawing)
      : session_(session), options_(options), drawing_(drawing), screen_(StyleFor(options)) {}

  void OnDatagram(Session& session, PollResult result) override {
    if (result == PollResult::Malformed) {
      if (!drawing_)
        std::fprintf(stderr, "malformed (%s): %s\n", DescribeParseStatus(session.LastStatus()), session.RawText());
      return;
    }
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (message.kind == MessageKind::Ping) return;
    screen_.MarkChanged();
    if (!drawing_) {
      char line[1024];
      FormatMessage(message, line, sizeof line);
      std::printf("%s\n", line);
    }
    if ((message.kind == MessageKind::YouWon || message.kind == MessageKind::YouLost) &&
        session.View().FinishedGames() != countedGames_) {
      countedGames_ = session.View().FinishedGames();
      if (options_.games > 0 && countedGames_ >= options_.games) finishedAt_ = MonotonicMs();
    }
  }

  int Run() {
    // Raw keys keep typing off the picture; q quits.
    if (drawing_ && !screen_.Enter(true)) drawing_ = false;
    int status = 0;
    while (!StopRequested() && !quit_) {
      if (session_.Poll(10) == PollResult::Failed) {
        status = 3;
        break;
      }
      while (session_.Poll(0) == PollResult::Message) {
      }
      long long now = MonotonicMs();
      if (drawing_) {
        ReadKeys();
        screen_.Tend(session_.View(), now);
      }
      if (finishedAt_ != 0 && now - finishedAt_ >= kLingerMs) break;
      if (now - session_.LastHeardMs() > kServerSilenceMs) {
        status = 3;
        break;
      }
    }
    screen_.Leave();
    if (StopRequested()) status = StopExitStatus();
    if (status == 3) std::fprintf(stderr, "tessarin-watch: lost contact with the server\n");
    Summarise();
    return status;
  }

 private:
  static RenderStyle StyleFor(const ToolOptions& options) {
    RenderStyle style;
    style.color = options.color;
    return style;
  }

  void ReadKeys() {
    char bytes[64];
    int got = screen_.Screen().ReadInput(bytes, sizeof bytes);
    if (std::memchr(bytes, 'q', static_cast<std::size_t>(got)) != nullptr) quit_ = true;
  }

  void Summarise() {
    const GameView& view = session_.View();
    char line[160];
    FormatLastGameLine(view.LastFinishedGame(), line, sizeof line);
    std::printf("watched %d finished game%s; %s\n", view.FinishedGames(), view.FinishedGames() == 1 ? "" : "s",
                line);
    // Scripts compare the last board they saw with the players' boards.
    if (!drawing_) PrintBoardLine("final board", view);
  }

  Session& session_;
  const ToolOptions& options_;
  bool drawing_;
  LiveScreen screen_;
  bool quit_ = false;
  long long finishedAt_ = 0;
  int countedGames_ = 0;
};

bool JoinAsSpectator(Session& session, const ToolOptions& options) {
  long long giveUpAt = MonotonicMs() + options.retrySeconds * 1000LL;
  while (!StopRequested()) {
    if (session.Join("FOLLOW", options.nick, 5000)) return true;
    GameView& view = session.View();
    bool retryable = view.GetPresence() == Presence::Denied &&
                     std::strcmp(view.DenialReason(), kRetryableRefusal) == 0;
    if (!retryable || MonotonicMs() >= giveUpAt) return false;
    view = GameView();  // forget the refusal and ask again
    usleep(250 * 1000);
  }
  return false;
}

// --ping: the server answers a PING from anyone, so this takes no slot. As
// it holds none, a server limits its answers to remote senders.
int CheckServer(const ToolOptions& options) {
  using Clock = std::chrono::steady_clock;
  Session session;
  if (!OpenSession(session, options, "tessarin-watch")) return 2;
  bool bracket = std::strchr(options.host, ':') != nullptr;  // an IPv6 address
  char peer[300];
  std::snprintf(peer, sizeof peer, "%s%s%s:%d", bracket ? "[" : "", options.host, bracket ? "]" : "", options.port);
  Clock::time_point sent = Clock::now();
  Clock::time_point deadline = sent + std::chrono::milliseconds(options.timeoutMs);
  bool failed = !session.Send("PING");
  while (!failed && !StopRequested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Short waits: a signal just before one is seen at once all the same.
    PollResult result = session.Poll(left < 50 ? static_cast<int>(left) + 1 : 50);
    if (result == PollResult::Failed) failed = true;
    if (result == PollResult::Message && session.LastMessage().kind == MessageKind::Pong) {
      std::chrono::duration<double, std::milli> roundTrip = Clock::now() - sent;
      std::printf("PONG from %s in %.2f ms\n", peer, roundTrip.count());
      return 0;
    }
  }
  if (StopRequested()) return StopExitStatus();
  if (failed) {
    std::fprintf(stderr, "tessarin-watch: %s\n", session.Error());
  } else {
    std::fprintf(stderr, "no answer from %s within %d ms\n", peer, options.timeoutMs);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  ToolOptions options;
  int status = ReadCommandLine(argc, argv, "tessarin-watch", "watcher", PrintUsage, options);
  if (status >= 0) return status;
  if (options.ping) {
    InstallStopHandlers();
    return CheckServer(options);
  }
  bool drawing = !options.plain && isatty(STDOUT_FILENO) && !TerminalIsDumb();
  // Plain output is read line by line by scripts: flush every line.
  if (!drawing) setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallStopHandlers();

  Session session;
  if (!OpenSession(session, options, "tessarin-watch")) return 2;
  Watcher watcher(session, options, drawing);
  session.SetListener(&watcher);
  if (!JoinAsSpectator(session, options))
    return ReportFailedJoin(session, options, "tessarin-watch", "to let us watch");
  return watcher.Run();
}
