// What a browser may send on its seat's WebSocket: one small JSON object,
// {"join":"nick"}, {"cmd":"LEFT"} (the six play commands and NEWGAME, by
// name) or {"chat":"text"}; nothing else reaches a server. {"computer":N}
// asks the site for a computer opponent at level N (1..5), {"computer":0}
// sends it away; that one is the metaserver's, and no datagram comes of it
// as such. Pure parsing, for the seat and the fuzzer.
#pragma once

#include <string>

namespace meta {

struct browser_command {
  enum kind_t { none, join, command, chat, computer } kind = none;
  std::string text;   // the nickname, the command's keyword, or the chat text
  int level = 0;      // computer: 1..5, or 0 to send the computer away
  std::string error;  // why the message is refused, in plain words
};

// Reads one message from a browser: only the commands by name, a nickname by
// the server's rule, and a chat text within the server's limit, without its
// control bytes (C0 and DEL, which could steer other players' terminals).
browser_command ParseBrowserCommand(const std::string& message);

}  // namespace meta
