// tessarin-bot: a computer player for a Tessarin server.
//
// It connects as a player, answers every PING, follows its pieces, slots and
// the board, and plays by the simple strategy of BotBrain. After each result
// it asks for a new game when started with --rematch, and it quits after
// --games N results (one game without --rematch).

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board_render.h"
#include "bot_brain.h"
#include "result_log.h"
#include "session.h"
#include "terminal.h"
#include "tool_start.h"

using namespace tessarin;

namespace {

constexpr int kJoinTimeoutMs = 15000;
constexpr int kServerSilenceMs = 10000;
// After the last game, keep listening a moment: a frame may report its result
// twice and the last board may still be on its way.
constexpr int kLingerMs = 500;
// --retry: the pause before the next attempt doubles from the first to the
// longest, so that a server that comes back is found soon and one that
// stays away is not asked more than every few seconds.
constexpr long long kFirstRetryPauseMs = 1000;
constexpr long long kLongestRetryPauseMs = 8000;

void PrintUsage(FILE* to) {
  std::fprintf(to,
      "usage: tessarin-bot [--host HOST] [--port PORT] [--nick NAME] [--level 1..5] [--rematch]\n"
      "                    [--games N] [--plain] [--wait-watcher] [--retry [SECONDS]]\n"
      "  --level N        playing strength: 1 a beginner can beat, 5 the strongest (default)\n"
      "  --rematch        ask for a new game after every result\n"
      "  --games N        quit after N finished games (default 1, or endless with --rematch)\n"
      "  --plain          print every server message as a line\n"
      "  --wait-watcher   start playing only once a spectator has joined\n"
      "  --retry [SECONDS] keep trying to sit down while the server is not there or both\n"
      "                   seats are taken (for SECONDS, or until stopped)\n");
}

class BotPlayer : public SessionListener {
 public:
  BotPlayer(Session& session, const ToolOptions& options, unsigned seed)
      : session_(session), options_(options), brain_(seed, options.level) {}

  void OnDatagram(Session& session, PollResult result) override {
    if (result == PollResult::Malformed) {
      std::fprintf(stderr, "%s: malformed message (%s): %s\n", options_.nick, DescribeParseStatus(session.LastStatus()),
                  session.RawText());
      return;
    }
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (options_.plain && message.kind != MessageKind::Ping) {
      char line[1024];
      FormatMessage(message, line, sizeof line);
      std::printf("%s: %s\n", options_.nick, line);
    }
    brain_.OnMessage(message, session.View());
    results_.Observe(message, session.View(), session.LastHeardMs());
    Observe(message, session.View());
  }

  // Runs until the games are played, a signal arrives or the server is gone.
  int Play() {
    session_.Send("WHOAMI");
    while (!StopRequested()) {
      long long now = MonotonicMs();
      if (session_.Poll(10) == PollResult::Failed) {
        std::fprintf(stderr, "%s: socket failed: %s\n", options_.nick, session_.Error());
        return 3;
      }
      // Take everything that has arrived before deciding anything.
      while (session_.Poll(0) == PollResult::Message) {
      }
      now = MonotonicMs();
      if (now - session_.LastHeardMs() > kServerSilenceMs) {
        std::fprintf(stderr, "%s: the server has gone silent\n", options_.nick);
        return 3;
      }
      if (finishedAt_ != 0 && now - finishedAt_ >= kLingerMs) break;
      if (!started_) continue;
      if (const char* command = brain_.NextCommand(session_.View(), now)) session_.Send(command);
      if (wantRematch_) {
        session_.Send("NEWGAME");
        wantRematch_ = false;
      }
    }
    const GameView& view = session_.View();
    FinishedGame last;
    if (!results_.Recent().empty()) last = results_.Recent().back().game;
    char lastGame[160];
    FormatLastGameLine(last, lastGame, sizeof lastGame);
    std::printf("%s: played %d game%s, won %d; %d moves, %d shots; %s\n", options_.nick, played_,
                played_ == 1 ? "" : "s", won_, brain_.MovesSent(), brain_.ShotsSent(), lastGame);
    if (view.BoardMessages() > 0) {
      char digits[kBoardCells + 1];
      for (int i = 0; i < kBoardCells; ++i) digits[i] = static_cast<char>('0' + view.LastBoardMessage()[i]);
      digits[kBoardCells] = '\0';
      std::printf("%s: last BLOCKMAP %s\n", options_.nick, digits);
    }
    return StopRequested() ? StopExitStatus() : 0;
  }

 private:
  void Observe(const ServerMessage& message, const GameView& view) {
    switch (message.kind) {
      case MessageKind::YouAre:
        std::printf("%s: I am player %d\n", options_.nick, message.numbers[0]);
        break;
      case MessageKind::YouAreAlone:
        // The server says so on joining without opponent, and again when
        // the opponent stops answering.
        std::printf("%s: %s\n", options_.nick,
                    started_ ? "the opponent left; waiting for a new one" : "waiting for an opponent");
        break;
      case MessageKind::YouAreTwo:
        if (!options_.waitWatcher) Start("both players are here");
        break;
      case MessageKind::Chat:
        if (std::strncmp(message.text, "Join: ", 6) == 0 && options_.waitWatcher) Start("a spectator has joined");
        break;
      case MessageKind::NewGame:
        gameStartedAt_ = MonotonicMs();
        break;
      case MessageKind::YouNoNewGame:
        // Our request lapsed before the opponent agreed: ask again.
        if ((options_.rematch || results_.ArrivedDecided()) && finishedAt_ == 0 &&
            view.Result() != GameResult::Undecided)
          wantRematch_ = true;
        break;
      case MessageKind::YouWon:
      case MessageKind::YouLost:
        RecordResult(message.kind == MessageKind::YouWon, view);
        break;
      default:
        break;
    }
  }

  void Start(const char* why) {
    if (started_) return;
    started_ = true;
    if (gameStartedAt_ == 0) gameStartedAt_ = MonotonicMs();
    std::printf("%s: playing, %s\n", options_.nick, why);
    std::fflush(stdout);
  }

  void RecordResult(bool won, const GameView& view) {
    if (view.FinishedGames() == resultsSeen_) return;  // a repeated report of the same result
    resultsSeen_ = view.FinishedGames();
    if (results_.ArrivedDecided()) {
      // Decided before we sat down: the previous holder's game, not ours.
      // Nothing is played until a new game starts, so ask for one.
      std::printf("%s: the game before we sat down is over; asking for a new one\n", options_.nick);
      std::fflush(stdout);
      wantRematch_ = true;
      return;
    }
    reportedGames_ = ++played_;
    if (won) ++won_;
    long long length = MonotonicMs() - gameStartedAt_;
    std::printf("%s: game %d %s, score %d to %d, lines %d to %d, %lld.%03lld s\n", options_.nick, reportedGames_,
                won ? "won" : "lost", view.Player(Side::Own).score, view.Player(Side::Enemy).score,
                view.Player(Side::Own).lines, view.Player(Side::Enemy).lines, length / 1000, length % 1000);
    std::fflush(stdout);
    if (options_.games > 0 && reportedGames_ >= options_.games) {
      finishedAt_ = MonotonicMs();
    } else if (options_.rematch) {
      wantRematch_ = true;
    }
  }

  Session& session_;
  const ToolOptions& options_;
  BotBrain brain_;
  bool started_ = false;
  bool wantRematch_ = false;
  ResultLog results_{true};
  int resultsSeen_ = 0;
  int played_ = 0;
  int reportedGames_ = 0;
  int won_ = 0;
  long long gameStartedAt_ = 0;
  long long finishedAt_ = 0;
};

// Both seats taken, nothing listening, no answer: time may cure these. Any
// other refusal (a bad or taken nickname, no room for this address) stays.
bool WorthTryingAgain(Session& session) {
  const GameView& view = session.View();
  if (view.GetPresence() != Presence::Denied) return true;
  return std::strcmp(view.DenialReason(), "We're full") == 0;
}

const char* WhyNotSeated(Session& session) {
  if (session.View().GetPresence() == Presence::Denied) return "both seats are taken";
  if (session.NothingListening()) return "nothing is listening there";
  return "no answer from the server";
}

// Sleeps in short steps, so that Ctrl-C ends the wait at once; false then.
bool PauseUnlessStopped(long long ms) {
  long long until = MonotonicMs() + ms;
  while (MonotonicMs() < until) {
    if (StopRequested()) return false;
    usleep(20 * 1000);
  }
  return !StopRequested();
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ToolOptions options;
  int status = ReadCommandLine(argc, argv, "tessarin-bot", "bot", PrintUsage, options);
  if (status >= 0) return status;
  if (options.games < 0) options.games = options.rematch ? 0 : 1;
  InstallStopHandlers();

  long long giveUpAt = MonotonicMs() + options.retrySeconds * 1000LL;
  long long pauseMs = kFirstRetryPauseMs;
  for (;;) {
    // A fresh socket for every attempt: an old one remembers the refusals
    // of a port where nothing listened.
    Session session;
    if (!OpenSession(session, options, "tessarin-bot")) return 2;
    // Each bot breaks ties its own way, so two bots do not mirror each other.
    unsigned seed = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(MonotonicMs());
    BotPlayer player(session, options, seed == 0 ? 1 : seed);
    session.SetListener(&player);
    if (session.Join("CONNECT", options.nick, kJoinTimeoutMs)) {
      std::printf("%s: connected to %s port %d, playing at level %d\n", options.nick, options.host, options.port,
                  options.level);
      return player.Play();
    }
    bool outOfTime = options.retrySeconds != kRetryForever && MonotonicMs() + pauseMs > giveUpAt;
    if (StopRequested() || options.retrySeconds == 0 || outOfTime || !WorthTryingAgain(session))
      return ReportFailedJoin(session, options, options.nick, "the connection");
    std::printf("%s: %s; trying again in %lld s\n", options.nick, WhyNotSeated(session), pauseMs / 1000);
    if (!PauseUnlessStopped(pauseMs)) return StopExitStatus();
    pauseMs = pauseMs * 2 > kLongestRetryPauseMs ? kLongestRetryPauseMs : pauseMs * 2;
  }
}
