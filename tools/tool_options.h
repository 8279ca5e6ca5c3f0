// Command-line options shared by tessarin-bot, tessarin-watch and tessarin-play.
#pragma once

namespace tessarin {

// --retry without seconds: keep trying until stopped.
constexpr int kRetryForever = -1;

struct ToolOptions {
  char host[256] = "127.0.0.1";
  int port = 8550;
  char nick[32] = "";
  bool rematch = false;       // ask for a new game after each result (bot)
  int games = -1;             // quit after this many results; -1: tool default, 0: never
  bool plain = false;         // one line per message instead of a drawn screen
  bool color = true;          // ANSI colours when drawing (watch)
  int retrySeconds = 0;       // keep asking to join while refused for lack of room, or while the
                              // server is not there (bot); kRetryForever: no end
  bool waitWatcher = false;   // play only once a spectator has joined (bot)
  int level = 5;              // playing strength 1..5 (bot)
  bool ping = false;          // one PING, wait for the PONG, and exit (watch)
  int timeoutMs = 1000;       // how long --ping waits for the PONG
  bool bell = false;          // ring the terminal bell on the server's sound cue
  bool manualSlots = false;   // after a shot, leave the slot selection alone (play)
  bool list = false;          // pick a server from a metaserver's list
  char listFrom[256] = "";    // HOST[:PORT] of that metaserver; "" for the default
  char replay[4096] = "";     // a recording to play back: a file or an http:// URL (watch)
  int speedQuarters = 4;      // the replay's speed in quarters: 1 (0.25x) to 32 (8x), powers of two
  bool instant = false;       // a plain replay prints everything at once (watch)
  bool pictures = false;      // plain output prints the picture after each message (watch)
  bool help = false;
};

// Parses argv into `options`. Returns false and writes a message into
// `error` (capacity bytes) on an unknown option or a bad value.
bool ParseToolOptions(int argc, char** argv, const char* defaultNick, ToolOptions& options, char* error,
                      int capacity);

}  // namespace tessarin
