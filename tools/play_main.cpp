// tessarin-play: a terminal client for a person playing on a Tessarin server.
//
// It connects as a player, answers every PING, draws the game full-screen
// (own end of the board at the bottom, whichever seat it got) and sends a
// command for every key as it is pressed: the server decides what each is
// worth and the picture shows its answer.

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "key_decoder.h"
#include "live_screen.h"
#include "session.h"
#include "terminal.h"
#include "tool_start.h"

using namespace tessarin;

namespace {

constexpr int kJoinTimeoutMs = 15000;
constexpr int kServerSilenceMs = 10000;
// A lone ESC is the Escape key once this long has passed without the rest
// of an arrow key's sequence.
constexpr long long kEscapeWaitMs = 30;

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: tessarin-play [--host HOST] [--port PORT] [--nick NAME] [--no-color]\n"
               "  --host HOST     server to play on (default 127.0.0.1)\n"
               "  --port PORT     its UDP port (default 8550)\n"
               "  --nick NAME     your nickname (default player)\n"
               "  --no-color      letters instead of colours (also when NO_COLOR is set)\n"
               "keys:\n"
               "  Left / Right    move the held piece\n"
               "  Up              rotate it\n"
               "  Space           shoot it\n"
               "  a / d (z / x)   select the slot to the left / right\n"
               "  n               ask for a new game\n"
               "  t or Enter      chat: type the line, Enter sends, Esc cancels\n"
               "  q               quit (Ctrl-C too)\n"
               "The terminal needs 80 x 24 in colour, 80 x 31 in letters.\n");
}

class Player : public SessionListener {
 public:
  Player(Session& session, const RenderStyle& style) : session_(session), screen_(style) {}

  void OnDatagram(Session& session, PollResult result) override {
    if (result != PollResult::Message) return;
    const ServerMessage& message = session.LastMessage();
    if (message.kind == MessageKind::Ping) return;
    if (message.kind == MessageKind::YouAre) TakeSeat(message.numbers[0]);
    screen_.MarkChanged();
  }

  // Plays until `q`, a signal or a lost server; returns the exit status.
  int Run() {
    if (!screen_.Enter(true)) {
      std::fprintf(stderr, "tessarin-play: cannot take over the terminal\n");
      return 1;
    }
    int status = 0;
    while (!quit_ && !StopRequested()) {
      if (session_.Poll(10) == PollResult::Failed) {
        lostReason_ = session_.Error();
        status = 3;
        break;
      }
      while (session_.Poll(0) == PollResult::Message) {
      }
      long long now = MonotonicMs();
      ReadKeys(now);
      if (now - session_.LastHeardMs() > kServerSilenceMs) {
        lostReason_ = "lost contact with the server";
        status = 3;
        break;
      }
      screen_.Tend(session_.View(), now);
    }
    screen_.Leave();
    if (StopRequested()) status = StopExitStatus();
    if (lostReason_ != nullptr) std::fprintf(stderr, "tessarin-play: %s\n", lostReason_);
    char line[160];
    FormatLastGameLine(session_.View().LastFinishedGame(), line, sizeof line);
    std::printf("tessarin-play: %s\n", line);
    return status;
  }

 private:
  void TakeSeat(int index) {
    // Player 1 sits at row 0: its picture is turned over to bring that end
    // to the bottom.
    screen_.Style().seat = index;
    screen_.Style().flipRows = index == 1;
  }

  void ReadKeys(long long now) {
    char bytes[KeyDecoder::kMaxKeys];
    int got = screen_.Screen().ReadInput(bytes, sizeof bytes);
    int keys = 0;
    if (got > 0) {
      keys = decoder_.Decode(bytes, got);
      lastInputMs_ = now;
    } else if (decoder_.Pending() && now - lastInputMs_ >= kEscapeWaitMs) {
      keys = decoder_.Flush();
    }
    for (int i = 0; i < keys; ++i) {
      if (chatOpen_) {
        EditChat(decoder_.KeyAt(i));
      } else {
        Play(decoder_.KeyAt(i));
      }
    }
  }

  void Play(const Key& key) {
    switch (key.kind) {
      case KeyKind::Left: session_.Send("LEFT"); return;
      case KeyKind::Right: session_.Send("RIGHT"); return;
      case KeyKind::Up: session_.Send("ROTATE"); return;
      case KeyKind::Enter: OpenChat(); return;
      case KeyKind::Character: break;
      default: return;
    }
    switch (std::tolower(static_cast<unsigned char>(key.character))) {
      case ' ': session_.Send("SHOOT"); break;
      case 'a':
      case 'z': session_.Send("SELECTIONLEFT"); break;
      case 'd':
      case 'x': session_.Send("SELECTIONRIGHT"); break;
      case 'n': session_.Send("NEWGAME"); break;
      case 't': OpenChat(); break;
      case 'q': quit_ = true; break;
      default: break;
    }
  }

  void OpenChat() {
    chatOpen_ = true;
    draft_.clear();
    ShowDraft();
  }

  void CloseChat() {
    chatOpen_ = false;
    screen_.Style().chatDraft = nullptr;
    screen_.MarkChanged();
  }

  void EditChat(const Key& key) {
    switch (key.kind) {
      case KeyKind::Escape: CloseChat(); return;
      case KeyKind::Enter:
        // The server relays only lines with some text.
        if (!draft_.empty()) session_.Send(("CHAT " + draft_).c_str());
        CloseChat();
        return;
      case KeyKind::Backspace: DropLastCharacter(); break;
      case KeyKind::Character:
        // A longer line would be dropped whole by the server.
        if (static_cast<int>(draft_.size()) < kMaxChatText) draft_ += key.character;
        break;
      default: return;
    }
    ShowDraft();
  }

  void DropLastCharacter() {
    // A UTF-8 character goes as a whole: its continuation bytes, then its lead.
    while (!draft_.empty() && (static_cast<unsigned char>(draft_.back()) & 0xc0) == 0x80) draft_.pop_back();
    if (!draft_.empty()) draft_.pop_back();
  }

  void ShowDraft() {
    screen_.Style().chatDraft = draft_.c_str();
    screen_.MarkChanged();
  }

  Session& session_;
  LiveScreen screen_;
  KeyDecoder decoder_;
  std::string draft_;
  bool chatOpen_ = false;
  bool quit_ = false;
  long long lastInputMs_ = 0;
  const char* lostReason_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  ToolOptions options;
  int status = ReadCommandLine(argc, argv, "tessarin-play", "player", PrintUsage, options);
  if (status >= 0) return status;
  if (TerminalIsDumb()) {
    std::fprintf(stderr, "tessarin-play: needs a cursor-addressable terminal (TERM is unset or dumb)\n");
    return 1;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "tessarin-play: needs a terminal for its keys and its picture\n");
    return 1;
  }
  InstallStopHandlers();

  Session session;
  if (!OpenSession(session, options, "tessarin-play")) return 2;
  RenderStyle style;
  style.color = options.color;
  style.keyHelp = true;
  Player player(session, style);
  session.SetListener(&player);
  std::printf("tessarin-play: connecting to %s port %d as %s (Ctrl-C gives up)\n", options.host, options.port,
              options.nick);
  std::fflush(stdout);
  if (!session.Join("CONNECT", options.nick, kJoinTimeoutMs))
    return ReportFailedJoin(session, options, "tessarin-play", "the connection");
  session.View().SetOwnNick(options.nick);
  // The seat decides which way up the board is drawn.
  session.Send("WHOAMI");
  return player.Run();
}
