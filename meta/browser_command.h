// What a browser may send on its seat's WebSocket: one small JSON object,
// {"join":"nick"}, {"cmd":"LEFT"} (the six play commands and NEWGAME, by
// name) or {"chat":"text"}; nothing else reaches a server. Pure parsing, for
// the seat and the fuzzer.
#pragma once

#include <string>

namespace meta {

struct browser_command {
  enum kind_t { none, join, command, chat } kind = none;
  std::string text;   // the nickname, the command's keyword, or the chat text
  std::string error;  // why the message is refused, in plain words
};

// Reads one message from a browser: only the commands by name, a nickname by
// the server's rule, and a chat text within the server's limit, without its
// control bytes (C0 and DEL, which could steer other players' terminals).
browser_command ParseBrowserCommand(const std::string& message);

}  // namespace meta
