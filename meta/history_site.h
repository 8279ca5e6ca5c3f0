// The games kept, on the web: the pages /games, /games/ID (the replay) and
// /players/NICK, and what their scripts and other tools read: /games.json,
// /games/ID.json, /games/ID.log (the recording, to download) and
// /games/ID.replay.json (the pictures a watch page would have shown).
//
// Every answer that needs the database is made on the store's own threads
// (game_store.h), never on the serving thread: `reply` is called there, and
// the web side carries the answer back to its connection. The pages are
// files that read the JSON, so no recorded text is ever written into HTML.
//
// Nicknames travel percent-encoded in paths and queries and are compared
// byte for byte, as the game server compares them; "+" is a nickname's own
// character, not a space.
//
// The operator may forget one game or every game of a nickname: POST
// /games/ID/forget and POST /players/NICK/forget, from where /metrics may be
// read, with the header "X-Tessarin-Forget: yes" (a header no cross-site
// form can send, so a page in the operator's browser cannot do it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "game_store.h"
#include "site.h"

namespace meta {

class history_site {
 public:
  // `store` is null when the site keeps no history; `mayForget` says
  // whether a client may ask to forget games (the /metrics rule).
  history_site(game_store* store, std::function<bool(uint32_t client, bool viaProxy)> mayForget)
      : store_(store), mayForget_(std::move(mayForget)) {}

  // Whether `target` is one of the paths above.
  static bool Handles(const std::string& target);

  // Answers through `reply`, at once or from the store's threads.
  // `forgetHeader` is the value of X-Tessarin-Forget ("" when absent);
  // `acceptsGzip`: the client said it takes gzip, and the answers read from
  // the database go compressed (a replay's pictures shrink forty-fold), on
  // the store's threads.
  void Respond(const std::string& method, const std::string& target, uint32_t client, bool viaProxy,
               const std::string& forgetHeader, bool acceptsGzip, std::function<void(site_reply)> reply);

 private:
  game_store* store_;
  std::function<bool(uint32_t, bool)> mayForget_;

  void Forget(const std::string& path, std::function<void(site_reply)> reply);
};

// "alice won: a cell settled in bob's home rows", "left unfinished", ...
std::string ResultWords(const game_summary& game);
// One game as /games.json lists it.
std::string GameJson(const game_summary& game);
// Every byte but letters, digits and "-_.~" as %XX, for a nickname in a
// path or a query.
std::string PercentEncode(const std::string& text);
// %XX decoded (nothing else); false when a % is not followed by two hex
// digits or the text decodes to a zero byte.
bool PercentDecode(const std::string& text, std::string* out);
// The answer compressed with gzip when that makes it smaller, with its
// Content-Encoding; as it was otherwise.
site_reply Gzipped(site_reply reply);
// "2027-01-01T05:00:00Z" for a time in unix milliseconds.
std::string UtcText(long long unixMs);

}  // namespace meta
