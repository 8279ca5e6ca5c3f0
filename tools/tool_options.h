// Command-line options shared by tessarin-bot and tessarin-watch.
#pragma once

namespace tessarin {

struct ToolOptions {
  char host[256] = "127.0.0.1";
  int port = 8550;
  char nick[32] = "";
  bool rematch = false;       // ask for a new game after each result (bot)
  int games = -1;             // quit after this many results; -1: tool default, 0: never
  bool plain = false;         // one line per message instead of a drawn screen
  bool color = true;          // ANSI colours when drawing (watch)
  int retrySeconds = 0;       // keep asking to join while refused for lack of players (watch)
  bool waitWatcher = false;   // play only once a spectator has joined (bot)
  int level = 5;              // playing strength 1..5 (bot)
  bool ping = false;          // one PING, wait for the PONG, and exit (watch)
  int timeoutMs = 1000;       // how long --ping waits for the PONG
  bool help = false;
};

// Parses argv into `options`. Returns false and writes a message into
// `error` (capacity bytes) on an unknown option or a bad value.
bool ParseToolOptions(int argc, char** argv, const char* defaultNick, ToolOptions& options, char* error,
                      int capacity);

}  // namespace tessarin
