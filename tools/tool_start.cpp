#include "tool_start.h"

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

int ReportFailedJoin(Session& session, const ToolOptions& options, const char* who, const char* what) {
  if (StopRequested()) return StopExitStatus();
  if (session.View().GetPresence() == Presence::Denied) {
    std::fprintf(stderr, "%s: the server refused %s: %s\n", who, what, session.View().DenialReason());
  } else {
    std::fprintf(stderr, "%s: no answer from %s port %d\n", who, options.host, options.port);
  }
  return 1;
}

}  // namespace tessarin
