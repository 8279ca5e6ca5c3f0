// What a browser is sent about a match: the game's picture as the client
// library keeps it (client/game_view.h), turned into JSON sections: the board,
// each player by index (nickname, score, lines, ping, slots, selection, who
// may shoot, and every piece in play as its four cells on the board, from the
// client library's one shape table), the clock, the chat, the result with its
// inferred cause, and the follower's or player's own state (connecting,
// refused with the server's words, ...).
//
// A stream of pictures sends the whole picture once, then only the sections
// that changed; every message carries "seq", the number of server datagrams
// it includes, and a follower's messages "heard" too: of those datagrams, the
// ones that were not PINGs. Every follower of a server gets the same game
// datagrams in the same order but PINGs of its own, so "heard" lets a program
// that follows the same server line its own datagrams up with the page's. Texts are the server's bytes: the JSON writer turns bytes that
// are not UTF-8 into U+FFFD and control bytes into \u00XX, and the pages put
// them on screen as text only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game_view.h"

namespace meta {

// A browser player's computer opponent (browser_bot.h), as the page shows it:
// state "" (nothing to show), "offered" (the player is alone where the site
// may seat one), "countdown" (with the seconds left), "seated", "gone" or
// "refused", with what to say.
struct computer_status {
  int level = 0;
  std::string state;
  int seconds = 0;
  std::string text;
  bool operator==(const computer_status& o) const {
    return level == o.level && state == o.state && seconds == o.seconds && text == o.text;
  }
};

// The web side's own state beside the game: what the page says above it.
struct link_status {
  std::string state = "connecting";  // connecting, following, playing, refused, noanswer, unlisted, closed
  std::string text;                  // the server's refusal, or what the page should say
  int seat = -1;                     // a browser player's index once known; -1 for viewers
  computer_status computer;          // a browser player's computer opponent
};

class picture_stream {
 public:
  static constexpr int kSections = 7;

  // Takes the current picture; true when any section changed since the last
  // call. `seq` is the number of server datagrams the picture includes,
  // `heard` the number of those that were not PINGs (0: not counted, and the
  // messages leave "heard" out).
  bool Update(const tessarin::GameView& view, const link_status& status, uint64_t seq, long long nowMs,
              uint64_t heard = 0);
  // The sections that changed in the last Update, as one message.
  std::shared_ptr<const std::string> Changes() const { return changes_; }
  // The whole picture as of the last Update, as one message; built once per
  // picture and shared by everyone who asks.
  std::shared_ptr<const std::string> Full();
  uint64_t Seq() const { return seq_; }

 private:
  std::string sections_[kSections];
  std::shared_ptr<const std::string> changes_;
  std::shared_ptr<const std::string> full_;
  uint64_t seq_ = 0;
  uint64_t heard_ = 0;
};

// The texts shown for an end of game: "time", "home", "far" or "unknown".
const char* EndReasonName(tessarin::EndReason reason);

}  // namespace meta
