/*
 * Carries a tool from its command line to a joined session, or to an exit status and a message.
 * The command line is read first, then the session is opened and given the stop flag, then the
 * join is tried, again and again if the options ask for it. When the join fails, the report reads
 * the refusal still held in the session's view, so it has to run before that view is reset.
 */
#include "tool_start.h"

#include <unistd.h>

#include <cstring>

#include "terminal.h"

namespace tessarin {

int ReadCommandLine(int argc, char** argv, const char* tool, const char* defaultNick, void (*printUsage)(FILE*),
                    ToolOptions& options) {
  char error[200];
  if (!ParseToolOptions(argc, argv, defaultNick, options, error, sizeof error)) {
    std::fprintf(stderr, "%s: %s\n", tool, error);
    printUsage(stderr);
    return 2;
  }
  // Looked at only after a successful parse, so status 0 means that the entire line was valid.
  if (options.help) {
    printUsage(stdout);
    return 0;
  }
  return -1;
}

bool OpenSession(Session& session, const ToolOptions& options, const char* tool) {
  if (!session.Open(options.host, options.port)) {
    std::fprintf(stderr, "%s: %s\n", tool, session.Error());
    return false;
  }
  session.SetStopFlag(StopFlag());
  return true;
}

bool JoinWithRetry(Session& session, const char* keyword, const ToolOptions& options, const char* retryable,
                   int timeoutMs) {
  // The LL keeps the product in long long. For kRetryForever this lies in the past, but the test
  // below then skips the deadline.
  long long giveUpAt = MonotonicMs() + options.retrySeconds * 1000LL;
  while (!StopRequested()) {
    if (session.Join(keyword, options.nick, timeoutMs)) return true;
    GameView& view = session.View();
    // Only this exact refusal is worth another try; silence or any other refusal ends the loop at
    // once.
    bool again = view.GetPresence() == Presence::Denied && std::strcmp(view.DenialReason(), retryable) == 0;
    // Returns with the view untouched, so that ReportFailedJoin can still quote the refusal. With
    // retrySeconds 0 the first refusal is already past the deadline.
    if (!again || (options.retrySeconds != kRetryForever && MonotonicMs() >= giveUpAt)) return false;
    // The view is a reference, so this resets the session's own state, not a copy.
    view = GameView();  // forget the refusal and ask again
    usleep(250 * 1000);
  }
  return false;
}

const char* PlainRefusal(const char* reason) {
  static const struct {
    const char* server;
    const char* plain;
  } kWords[] = {
      {"No followers!", "this server does not allow spectators"},
      {"Not enough players to follow!",
       "there is no game to watch yet: spectators are let in once two players are there (--retry waits)"},
      {"We're full", "both seats are taken (--retry SECONDS keeps asking)"},
      {"Already logged in.", "this address already has a place on the server"},
      {"Please enter a nickname", "the server wants a nickname"},
      {"Bad nickname", kNicknameRule},
      {"Illegal nickname", kNicknameRule},
      {"Nickname in use!", "someone on this server has that nickname; choose another with --nick"},
  };
  for (const auto& words : kWords)
    if (std::strcmp(reason, words.server) == 0) return words.plain;
  return nullptr;
}

int ReportFailedJoin(Session& session, const ToolOptions& options, const char* who, const char* what) {
  // Comes first because a join cut short by a signal would otherwise be reported as a server that
  // gave no answer.
  if (StopRequested()) return StopExitStatus();
  if (session.View().GetPresence() == Presence::Denied) {
    // The server's words as they came (they may be anything), then ours.
    char reason[160];
    int out = 0;
    // Control characters become '?', so the server's text cannot steer the terminal. The unsigned
    // cast lets UTF-8 bytes, negative in a signed char, pass unchanged. At most 159 characters are
    // copied, leaving one for the terminator.
    for (const char* c = session.View().DenialReason(); *c && out < static_cast<int>(sizeof reason) - 1; ++c)
      reason[out++] = (static_cast<unsigned char>(*c) < 32 || *c == 127) ? '?' : *c;
    reason[out] = '\0';
    // Looks up the raw text, as the copy may be altered or cut and then match nothing.
    const char* plain = PlainRefusal(session.View().DenialReason());
    std::fprintf(stderr, "%s: the server refused %s: %s%s%s%s\n", who, what, reason, plain ? " (" : "",
                 plain ? plain : "", plain ? ")" : "");
  } else if (session.NothingListening()) {
    std::fprintf(stderr, "%s: nothing is listening there (%s port %d); is the server running?\n", who,
                 options.host, options.port);
  } else {
    std::fprintf(stderr, "%s: no answer from %s port %d\n", who, options.host, options.port);
  }
  return 1;
}

}  // namespace tessarin
