// tessarin-play: a terminal client for a person playing on a Tessarin server.
//
// It connects as a player, answers every PING, draws the game full-screen
// (own end of the board at the bottom, whichever seat it got) and sends a
// command for every key: the server decides what each is worth and the
// picture shows its answer. Sideways presses go through the move queue, at
// the pace the server takes them, so that ten quick presses move ten columns.

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "chat_editor.h"
#include "live_screen.h"
#include "move_queue.h"
#include "result_log.h"
#include "server_list.h"
#include "session.h"
#include "terminal.h"
#include "tool_start.h"

using namespace tessarin;

namespace {

constexpr int kJoinTimeoutMs = 15000;
// The server pings a seated player every 100 ms: a second of silence is
// worth saying, ten mean it is gone.
constexpr long long kQuietWarningMs = 1000;
constexpr long long kServerSilenceMs = 10000;
// After a stop (Ctrl-Z, then fg), a server that still holds the seat pings
// within a tenth of a second; one that dropped us sends nothing more.
constexpr long long kPingAfterResumeMs = 500;
const char kRetryableRefusal[] = "We're full";
// Asking for the next slot again before the server's answer could skip one.
constexpr long long kSlotAskGapMs = 250;
// How long the note about the slot key stays in the title line.
constexpr long long kNoteMs = 3000;

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: tessarin-play [--host HOST] [--port PORT] [--nick NAME] [--no-color] [--bell]\n"
               "                     [--retry SECONDS] [--manual-slots]\n"
               "       tessarin-play --list [HOST[:PORT]] [--nick NAME] ...\n"
               "  --host HOST      server to play on (default 127.0.0.1)\n"
               "  --port PORT      its UDP port (default 8550)\n"
               "  --nick NAME      your nickname, 1 to 19 characters from ! to z (default player)\n"
               "  --no-color       letters instead of colours (also when NO_COLOR is set)\n"
               "  --bell           ring the terminal's bell when a piece is shot\n"
               "  --retry SECONDS  keep asking while both seats are taken\n"
               "  --manual-slots   after a shot, keep the empty slot selected (s switches)\n"
               "  --list           choose a server from a metaserver's list (default localhost:8855)\n"
               "keys:\n"
               "  Left / Right    move the held piece\n"
               "  Up              rotate it\n"
               "  Space           shoot it\n"
               "  a / d (z / x)   select the slot to the left / right\n"
               "  s               after a shot, select the next filled slot by itself: on / off\n"
               "  n               ask for a new game\n"
               "  t or Enter      chat: type the line, Enter sends, Esc cancels\n"
               "  ? or F1         the rules and the keys\n"
               "  q               quit (Ctrl-C too)\n"
               "The terminal needs 80 x 24 in colour with a UTF-8 locale, else 80 x 31.\n");
}

bool IsCharacter(const Key& key, char c) {
  return key.kind == KeyKind::Character && key.text[1] == '\0' &&
         std::tolower(static_cast<unsigned char>(key.text[0])) == c;
}

class Player : public SessionListener {
 public:
  Player(Session& session, const RenderStyle& style, bool bell, bool autoSlot)
      : session_(session), screen_(style), bell_(bell), autoSlot_(autoSlot) {
    screen_.Style().results = &results_;
  }

  void OnDatagram(Session& session, PollResult result) override {
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (message.kind == MessageKind::Ping) {
      awaitingPing_ = false;
      return;
    }
    moves_.OnMessage(message, session.View());
    results_.Observe(message, session.View(), session.LastHeardMs());
    if (message.kind == MessageKind::YouAre) TakeSeat(message.numbers[0]);
    if (message.kind == MessageKind::YourSlots || message.kind == MessageKind::YouNoShoot) SelectFilledSlot();
    if (message.kind == MessageKind::PlaySound && bell_) screen_.Bell();
    screen_.MarkChanged();
  }

  // Plays until `q`, a signal or a lost server; returns the exit status.
  int Run() {
    char why[200];
    if (!screen_.Enter(why, sizeof why)) {
      std::fprintf(stderr, "tessarin-play: cannot take over the terminal: %s\n", why);
      return 1;
    }
    int status = 0;
    while (!quit_ && !StopRequested()) {
      if (session_.Poll(10) == PollResult::Failed) {
        lost_ = session_.Error();
        status = 3;
        break;
      }
      while (session_.Poll(0) == PollResult::Message) {
      }
      long long now = MonotonicMs();
      ReadKeys(now);
      SendInOrder(now);
      if (!WatchTheServer(now)) {
        status = 3;
        break;
      }
      screen_.FollowTheResult(session_.View(), now);
      if (screen_.Tend(session_.View(), now)) Resumed();
    }
    screen_.Leave();
    if (StopRequested()) status = StopExitStatus();
    if (!lost_.empty()) std::fprintf(stderr, "tessarin-play: %s\n", lost_.c_str());
    // Only results of games played in this seat: one decided before we sat
    // down is not ours.
    FinishedGame last;
    if (!results_.Recent().empty()) last = results_.Recent().back().game;
    std::printf("tessarin-play: %s\n", ClosingResultLine(last, Seat()).c_str());
    if (!seatFreed_ && lost_.empty()) {
      // There is no message for leaving: the seat stays taken until the
      // server has not heard from us for its time-out.
      std::printf("tessarin-play: your seat is freed once the server's time-out passes without word from us\n");
    }
    return status;
  }

 private:
  int Seat() const { return screen_.StyleRef().seat; }

  void TakeSeat(int index) {
    // Player 1 sits at row 0: its picture is turned over to bring that end
    // to the bottom.
    screen_.Style().seat = index;
    screen_.Style().flipRows = index == 1;
  }

  // After a shot the selected slot is empty and nothing is held: take the
  // next filled slot, as a player would with d, so that Space shoots again.
  void SelectFilledSlot() {
    const GameView& view = session_.View();
    const PlayerState& me = view.Player(Side::Own);
    if (!autoSlot_ || view.GetPresence() != Presence::Playing || view.Result() != GameResult::Undecided) return;
    if (me.heldType != 0 || me.slots[me.selection] != 0 || view.HeldPiece(Side::Own) != nullptr) return;
    bool anyFilled = false;
    for (int type : me.slots) anyFilled = anyFilled || type != 0;
    long long now = MonotonicMs();
    if (!anyFilled || now - slotAskedAtMs_ < kSlotAskGapMs) return;
    slotAskedAtMs_ = now;
    now_ = now;
    Command("SELECTIONRIGHT");
  }

  void ToggleAutoSlot() {
    autoSlot_ = !autoSlot_;
    note_ = autoSlot_ ? "after a shot the next filled slot is selected (s: by hand)"
                      : "after a shot the slot stays as it is: a / d choose (s: by itself)";
    noteUntilMs_ = now_ + kNoteMs;
    if (autoSlot_) SelectFilledSlot();
  }

  // The banner for a quiet server; false once it is taken for gone.
  bool WatchTheServer(long long now) {
    long long quiet = now - session_.LastHeardMs();
    if (awaitingPing_ && now - resumedAtMs_ > kPingAfterResumeMs) {
      awaitingPing_ = false;
      seatFreed_ = true;
    }
    if (seatFreed_) {
      SetBanner("the server freed your seat while the game was stopped; q quits");
      return true;
    }
    if (quiet > kServerSilenceMs) {
      lost_ = "lost contact with the server";
      return false;
    }
    if (quiet > kQuietWarningMs) {
      char text[96];
      std::snprintf(text, sizeof text, "no word from the server for %lld s\u2026", quiet / 1000);
      SetBanner(text);
    } else if (now < noteUntilMs_) {
      SetBanner(note_);
    } else {
      SetBanner("");
    }
    return true;
  }

  void SetBanner(const std::string& text) {
    if (text == banner_) return;
    banner_ = text;
    screen_.Style().banner = banner_.empty() ? nullptr : banner_.c_str();
    screen_.MarkChanged();
  }

  void Resumed() {
    // What arrived while we were stopped is old: read it away, then wait for
    // a fresh PING.
    while (session_.Poll(0) == PollResult::Message) {
    }
    resumedAtMs_ = MonotonicMs();
    awaitingPing_ = true;
  }

  void ReadKeys(long long now) {
    now_ = now;
    Key key;
    while (screen_.ReadKey(key)) {
      if (chat_.IsOpen()) {
        EditChat(key);
      } else if (screen_.Style().showRules) {
        ReadRulesKey(key);
      } else {
        Play(key);
      }
    }
  }

  void ToggleRules() {
    screen_.Style().showRules = !screen_.Style().showRules;
    screen_.MarkChanged();
  }

  void ReadRulesKey(const Key& key) {
    if (key.kind == KeyKind::Help || key.kind == KeyKind::Escape || IsCharacter(key, '?')) ToggleRules();
    if (IsCharacter(key, 'q')) quit_ = true;
  }

  void Play(const Key& key) {
    if (seatFreed_) {
      if (IsCharacter(key, 'q')) quit_ = true;
      return;
    }
    switch (key.kind) {
      case KeyKind::Left: Queue(-1, nullptr); return;
      case KeyKind::Right: Queue(1, nullptr); return;
      case KeyKind::Up: Command("ROTATE"); return;
      case KeyKind::Enter: OpenChat(); return;
      case KeyKind::Help: ToggleRules(); return;
      case KeyKind::Character: break;
      default: return;
    }
    if (key.text[1] != '\0') return;
    switch (std::tolower(static_cast<unsigned char>(key.text[0]))) {
      case ' ': Command("SHOOT"); break;
      case 'a':
      case 'z': Command("SELECTIONLEFT"); break;
      case 'd':
      case 'x': Command("SELECTIONRIGHT"); break;
      case 'n': session_.Send("NEWGAME"); break;
      case 's': ToggleAutoSlot(); break;
      case 't': OpenChat(); break;
      case '?': ToggleRules(); break;
      case 'q': quit_ = true; break;
      default: break;
    }
  }

  // A command that changes the held piece (rotate, shoot, exchange) goes
  // after the sideways presses typed before it, as they were typed: a shot
  // waits for the moves the server has not had room for yet.
  void Command(const char* command) { Queue(0, command); }

  void Queue(int step, const char* command) {
    Action action;
    action.step = step;
    action.command = command;
    actions_.push_back(action);
    SendInOrder(now_);
  }

  void SendInOrder(long long now) {
    for (;;) {
      while (const char* move = moves_.Next(session_.View(), now)) session_.Send(move);
      if (actions_.empty()) return;
      Action& next = actions_.front();
      if (next.command == nullptr) {
        moves_.Press(next.step);
      } else {
        if (moves_.Pending() > 0) return;
        moves_.Sent(next.command, session_.View(), now);
        session_.Send(next.command);
      }
      actions_.pop_front();
    }
  }

  void OpenChat() {
    chat_.Open();
    ShowDraft();
  }

  void EditChat(const Key& key) {
    ChatEditor::Outcome outcome = chat_.Take(key);
    if (outcome == ChatEditor::Outcome::Send) session_.Send(chat_.Line().c_str());
    ShowDraft();
  }

  void ShowDraft() {
    screen_.Style().chatDraft = chat_.IsOpen() ? chat_.Draft().c_str() : nullptr;
    screen_.MarkChanged();
  }

  Session& session_;
  LiveScreen screen_;
  ChatEditor chat_;
  move_queue moves_;
  struct Action {
    int step;             // -1 LEFT, +1 RIGHT (when no command)
    const char* command;  // ROTATE, SHOOT, SELECTIONLEFT, SELECTIONRIGHT
  };
  std::deque<Action> actions_;
  long long now_ = 0;
  bool bell_ = false;
  bool autoSlot_ = true;
  long long slotAskedAtMs_ = 0;
  std::string note_;
  long long noteUntilMs_ = 0;
  ResultLog results_{true};
  bool quit_ = false;
  bool awaitingPing_ = false;
  bool seatFreed_ = false;
  long long resumedAtMs_ = 0;
  std::string banner_;
  std::string lost_;
};

}  // namespace

int main(int argc, char** argv) {
  UseLocaleOfEnvironment();
  ToolOptions options;
  int status = ReadCommandLine(argc, argv, "tessarin-play", "player", PrintUsage, options);
  if (status >= 0) return status;
  InstallStopHandlers();
  if (options.list) {
    status = ChooseServer(options, ListPurpose::Play, "tessarin-play");
    if (status >= 0) return status;
  }
  char why[200];
  if (!TerminalCanDraw(why, sizeof why)) {
    std::fprintf(stderr, "tessarin-play: needs a terminal that can show its picture: %s\n", why);
    return 1;
  }
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "tessarin-play: needs a terminal for its keys: standard input is not one\n");
    return 1;
  }

  Session session;
  if (!OpenSession(session, options, "tessarin-play")) return 2;
  RenderStyle style;
  style.color = options.color;
  style.keyHelp = true;
  Player player(session, style, options.bell, !options.manualSlots);
  session.SetListener(&player);
  std::printf("tessarin-play: connecting to %s port %d as %s (Ctrl-C gives up)\n", options.host, options.port,
              options.nick);
  std::fflush(stdout);
  if (!JoinWithRetry(session, "CONNECT", options, kRetryableRefusal, kJoinTimeoutMs))
    return ReportFailedJoin(session, options, "tessarin-play", "the connection");
  session.View().SetOwnNick(options.nick);
  // The seat decides which way up the board is drawn.
  session.Send("WHOAMI");
  return player.Run();
}
