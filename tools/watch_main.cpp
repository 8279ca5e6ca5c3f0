// tessarin-watch: a terminal spectator for a Tessarin server.
//
// It joins with FOLLOW (the server must serve followers and have two players),
// answers every PING, and either draws the game in the terminal, refreshed as
// messages arrive (t chats, as a player does), or, with --plain, when
// standard output is not a terminal or when the terminal cannot move its
// cursor (TERM=dumb), prints one line per message for scripts and tests,
// saying on standard error why it does not draw.
//
// With --ping it is a health check instead: one PING, the round trip of the
// PONG on standard output and status 0, or a line on standard error and
// status 1 when none comes within --timeout.
//
// With --replay FILE|URL it plays a recorded game instead (replay_run.h).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board_render.h"
#include "chat_editor.h"
#include "live_screen.h"
#include "plain_picture.h"
#include "replay_run.h"
#include "result_log.h"
#include "server_list.h"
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
      "usage: tessarin-watch [--host HOST] [--port PORT] [--nick NAME] [--games N] [--plain [--pictures]]\n"
      "                      [--no-color] [--bell] [--retry SECONDS]\n"
      "       tessarin-watch --list [HOST[:PORT]] [--nick NAME] ...\n"
      "       tessarin-watch --ping [--host HOST] [--port PORT] [--timeout MS]\n"
      "       tessarin-watch --replay FILE|URL [--speed S] [--plain [--instant] [--pictures]] [--no-color]\n"
      "  --games N        quit after N finished games (default: watch until interrupted)\n"
      "  --plain          one line per server message instead of drawing the board\n"
      "  --no-color       draw pieces as letters instead of colours\n"
      "  --retry SECONDS  keep asking while the server has fewer than two players\n"
      "  --bell           ring the terminal's bell when player 0 shoots\n"
      "  --list           choose a game from a metaserver's list (default localhost:8855)\n"
      "  --ping           send one PING, print the round trip of the PONG and exit\n"
      "  --timeout MS     how long --ping waits, 1 to 60000 (default 1000)\n"
      "  --replay FROM    play a recorded game: a file, or http://HOST:PORT/games/ID.log\n"
      "  --speed S        the replay's speed: 0.25, 0.5, 1, 2, 4 or 8 (default 1)\n"
      "  --instant        with --plain, print the whole replay at once\n"
      "  --pictures       with --plain, print the picture after every message that changed it\n"
      "Drawing needs 80 x 24 in colour with a UTF-8 locale, else 80 x 31.\n"
      "Keys: t chat (Enter sends, Esc cancels), ? rules, q or Ctrl-C quits.\n"
      "Replay keys: space pause/play, + - (or ] [) speed, <- -> 5 s, Home End, 0-9 to 0%%..90%%, q quits.\n");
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
      : session_(session), options_(options), drawing_(drawing), screen_(StyleFor(options)) {
    screen_.Style().results = &results_;
  }

  void OnDatagram(Session& session, PollResult result) override {
    if (result == PollResult::Malformed) {
      if (!drawing_)
        std::fprintf(stderr, "malformed (%s): %s\n", DescribeParseStatus(session.LastStatus()), session.RawText());
      return;
    }
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (message.kind == MessageKind::Ping) return;
    results_.Observe(message, session.View(), session.LastHeardMs());
    if (message.kind == MessageKind::PlaySound && drawing_ && options_.bell) screen_.Bell();
    screen_.MarkChanged();
    if (!drawing_) {
      char line[1024];
      FormatMessage(message, line, sizeof line);
      std::printf("%s\n", line);
      if (firstHeardMs_ == 0) firstHeardMs_ = session.LastHeardMs();
      if (options_.pictures) pictures_.Print(stdout, session.View(), session.LastHeardMs() - firstHeardMs_);
    }
    if ((message.kind == MessageKind::YouWon || message.kind == MessageKind::YouLost) &&
        session.View().FinishedGames() != countedGames_) {
      countedGames_ = session.View().FinishedGames();
      if (options_.games > 0 && countedGames_ >= options_.games) finishedAt_ = MonotonicMs();
    }
  }

  int Run() {
    char why[200];
    if (drawing_ && !screen_.Enter(why, sizeof why)) {
      std::fprintf(stderr, "tessarin-watch: printing one line per message instead of drawing: %s\n", why);
      drawing_ = false;
      setvbuf(stdout, nullptr, _IOLBF, 0);
    }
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
        screen_.FollowTheResult(session_.View(), now);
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
    style.keyHelp = true;
    return style;
  }

  static bool IsCharacter(const Key& key, char c) {
    return key.kind == KeyKind::Character && key.text[0] == c && key.text[1] == '\0';
  }

  void ReadKeys() {
    Key key;
    while (screen_.ReadKey(key)) {
      if (chat_.IsOpen()) {
        if (chat_.Take(key) == ChatEditor::Outcome::Send) session_.Send(chat_.Line().c_str());
      } else if (key.kind == KeyKind::Help || IsCharacter(key, '?') ||
                 (key.kind == KeyKind::Escape && screen_.Style().showRules)) {
        screen_.Style().showRules = !screen_.Style().showRules;
      } else if (IsCharacter(key, 'q') || IsCharacter(key, 'Q')) {
        quit_ = true;
      } else if (!screen_.Style().showRules && (IsCharacter(key, 't') || key.kind == KeyKind::Enter)) {
        chat_.Open();
      }
      screen_.Style().chatDraft = chat_.IsOpen() ? chat_.Draft().c_str() : nullptr;
      screen_.MarkChanged();
    }
  }

  void Summarise() {
    const GameView& view = session_.View();
    // The names the last game was played by, even if a seat changed since.
    FinishedGame last = view.LastFinishedGame();
    if (!results_.Recent().empty()) last = results_.Recent().back().game;
    char line[160];
    FormatLastGameLine(last, line, sizeof line);
    std::printf("watched %d finished game%s; %s\n", view.FinishedGames(), view.FinishedGames() == 1 ? "" : "s",
                line);
    if (drawing_ && last.known) std::printf("%s\n", ClosingResultLine(last, -1).c_str());
    // Scripts compare the last board they saw with the players' boards.
    if (!drawing_) PrintBoardLine("final board", view);
  }

  Session& session_;
  const ToolOptions& options_;
  bool drawing_;
  LiveScreen screen_;
  ChatEditor chat_;
  ResultLog results_{false};
  PicturePrinter pictures_;
  long long firstHeardMs_ = 0;
  bool quit_ = false;
  long long finishedAt_ = 0;
  int countedGames_ = 0;
};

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

// Whether the board can be drawn here; when not, says why on standard error.
bool CanDraw() {
  char why[200];
  if (!TerminalCanDraw(why, sizeof why)) {
    std::fprintf(stderr, "tessarin-watch: printing one line per message instead of drawing: %s\n", why);
    return false;
  }
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "tessarin-watch: printing one line per message instead of drawing: standard input is not a "
                 "terminal (run it in the foreground)\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  UseLocaleOfEnvironment();
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  ToolOptions options;
  int status = ReadCommandLine(argc, argv, "tessarin-watch", "watcher", PrintUsage, options);
  if (status >= 0) return status;
  if (options.ping) {
    InstallStopHandlers();
    return CheckServer(options);
  }
  InstallStopHandlers();
  if (options.list && options.replay[0] == '\0') {
    status = ChooseServer(options, ListPurpose::Watch, "tessarin-watch");
    if (status >= 0) return status;
  }
  bool drawing = !options.plain && CanDraw();
  if (options.replay[0] != '\0') {
    if (options.instant && drawing) {
      std::fprintf(stderr, "tessarin-watch: --instant goes with --plain\n");
      PrintUsage(stderr);
      return 2;
    }
    // An instant replay is read at once: whole buffers, not a write per line.
    if (!drawing && !options.instant) setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunReplay(options, drawing);
  }
  // Plain output is read line by line by scripts: flush every line.
  if (!drawing) setvbuf(stdout, nullptr, _IOLBF, 0);

  Session session;
  if (!OpenSession(session, options, "tessarin-watch")) return 2;
  Watcher watcher(session, options, drawing);
  session.SetListener(&watcher);
  if (!JoinWithRetry(session, "FOLLOW", options, kRetryableRefusal, 5000))
    return ReportFailedJoin(session, options, "tessarin-watch", "to let us watch");
  return watcher.Run();
}
