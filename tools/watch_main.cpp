// tessarin-watch: a terminal spectator for a Tessarin server.
//
// It joins with FOLLOW (the server must serve followers and have two players),
// answers every PING, and either draws the game in the terminal, refreshed as
// messages arrive, or, with --plain or when standard output is not a terminal,
// prints one line per message for scripts and tests.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board_render.h"
#include "session.h"
#include "tool_options.h"

using namespace tessarin;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

constexpr int kServerSilenceMs = 10000;
constexpr int kLingerMs = 500;
constexpr int kRedrawIntervalMs = 40;
const char kRetryableRefusal[] = "Not enough players to follow!";

void PrintUsage() {
  std::printf(
      "usage: tessarin-watch [--host HOST] [--port PORT] [--nick NAME] [--games N] [--plain]\n"
      "                      [--no-color] [--retry SECONDS]\n"
      "  --games N        quit after N finished games (default: watch until interrupted)\n"
      "  --plain          one line per server message instead of drawing the board\n"
      "  --no-color       draw pieces as letters instead of colours\n"
      "  --retry SECONDS  keep asking while the server has fewer than two players\n");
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
      : session_(session), options_(options), drawing_(drawing) {
    style_.color = options.color;
  }

  void OnDatagram(Session& session, PollResult result) override {
    if (result == PollResult::Malformed) {
      if (!drawing_)
        std::printf("malformed (%s): %s\n", DescribeParseStatus(session.LastStatus()), session.RawText());
      return;
    }
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (message.kind == MessageKind::Ping) return;
    dirty_ = true;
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
    if (drawing_) std::fputs("\x1b[?1049h\x1b[?25l", stdout);  // own screen, no cursor
    int status = 0;
    while (!stopRequested) {
      if (session_.Poll(10) == PollResult::Failed) {
        status = 3;
        break;
      }
      while (session_.Poll(0) == PollResult::Message) {
      }
      long long now = MonotonicMs();
      if (drawing_ && dirty_ && now - lastDrawn_ >= kRedrawIntervalMs) Draw(now);
      if (finishedAt_ != 0 && now - finishedAt_ >= kLingerMs) break;
      if (now - session_.LastHeardMs() > kServerSilenceMs) {
        status = 3;
        break;
      }
    }
    if (drawing_) {
      Draw(MonotonicMs());
      std::fputs("\x1b[?25h\x1b[?1049l", stdout);
    }
    if (status == 3) std::printf("tessarin-watch: lost contact with the server\n");
    Summarise();
    return status;
  }

 private:
  void Draw(long long now) {
    RenderScreen(session_.View(), style_, screen_);
    // Home the cursor and overwrite, clearing each line's rest: no flicker.
    std::fputs("\x1b[H", stdout);
    for (const char* line = screen_.Text(); *line;) {
      const char* end = std::strchr(line, '\n');
      std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
      std::fwrite(line, 1, length, stdout);
      std::fputs("\x1b[K\n", stdout);
      line += length + (end ? 1 : 0);
    }
    std::fputs("\x1b[J", stdout);
    std::fflush(stdout);
    dirty_ = false;
    lastDrawn_ = now;
  }

  void Summarise() {
    const GameView& view = session_.View();
    const PlayerState& p0 = view.PlayerByIndex(0);
    const PlayerState& p1 = view.PlayerByIndex(1);
    std::printf("watched %d finished game%s; %s %d : %d %s\n", view.FinishedGames(),
                view.FinishedGames() == 1 ? "" : "s", p0.nick, p0.score, p1.score, p1.nick);
    // Scripts compare the last board they saw with the players' boards.
    if (!drawing_) PrintBoardLine("final board", view);
  }

  Session& session_;
  const ToolOptions& options_;
  bool drawing_;
  RenderStyle style_;
  ScreenText screen_;
  bool dirty_ = true;
  long long lastDrawn_ = 0;
  long long finishedAt_ = 0;
  int countedGames_ = 0;
};

bool JoinAsSpectator(Session& session, const ToolOptions& options) {
  long long giveUpAt = MonotonicMs() + options.retrySeconds * 1000LL;
  while (!stopRequested) {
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

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  ToolOptions options;
  char error[200];
  if (!ParseToolOptions(argc, argv, "watcher", options, error, sizeof error)) {
    std::fprintf(stderr, "tessarin-watch: %s\n", error);
    PrintUsage();
    return 2;
  }
  if (options.help) {
    PrintUsage();
    return 0;
  }
  bool drawing = !options.plain && isatty(STDOUT_FILENO);
  // Plain output is read line by line by scripts: flush every line.
  if (!drawing) setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);

  Session session;
  if (!session.Open(options.host, options.port)) {
    std::fprintf(stderr, "tessarin-watch: %s\n", session.Error());
    return 2;
  }
  Watcher watcher(session, options, drawing);
  session.SetListener(&watcher);
  if (!JoinAsSpectator(session, options)) {
    if (session.View().GetPresence() == Presence::Denied) {
      std::printf("tessarin-watch: the server refused to let us watch: %s\n", session.View().DenialReason());
    } else {
      std::printf("tessarin-watch: no answer from %s port %d\n", options.host, options.port);
    }
    std::fflush(stdout);
    return 1;
  }
  return watcher.Run();
}
