// The start of every tool: its command line, its session, and the words for
// a join that failed. One place, so that the tools answer alike.
#pragma once

#include <cstdio>

#include "session.h"
#include "tool_options.h"

namespace tessarin {

// Reads the command line. Returns -1 to go on, or the exit status to end
// with: 0 after --help, 2 after a bad option (the usage goes to standard
// error then).
int ReadCommandLine(int argc, char** argv, const char* tool, const char* defaultNick, void (*printUsage)(FILE*),
                    ToolOptions& options);

// Opens the socket towards the server and lets Ctrl-C cut a join short.
// On failure says why on standard error under `tool`'s name.
bool OpenSession(Session& session, const ToolOptions& options, const char* tool);

// After a join that did not succeed: the status to exit with, once the
// reason is said on standard error as "`who`: the server refused `what`:
// reason" or "`who`: no answer from ...". A signal that cut the join short
// gives its own status and no words.
// Joins with `keyword` ("CONNECT" or "FOLLOW"); while the server refuses
// with `retryable` (a lack of room that time may cure), asks again for up to
// options.retrySeconds. True once accepted.
bool JoinWithRetry(Session& session, const char* keyword, const ToolOptions& options, const char* retryable,
                   int timeoutMs);

// The server's refusal in plain words ("this server does not allow
// spectators"), or nullptr for a text it does not send.
const char* PlainRefusal(const char* reason);

int ReportFailedJoin(Session& session, const ToolOptions& options, const char* who, const char* what);

}  // namespace tessarin
