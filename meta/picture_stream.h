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

// The last game of a server the site kept (its history of games), as the
// pages on that server are told: its number, so that the page links the
// result it saw (the same nicknames, winner and scores) to its replay.
struct kept_game {
  long long id = 0;  // 0: none kept yet
  std::string nicks[2];
  int winner = -1;   // -1: the game ended without one
  int scores[2] = {0, 0};
};

// The web side's own state beside the game: what the page says above it.
//
// Beside the state, for the page's header and wording (each sent only when it
// says something, so that a page that knows none of them sees what it saw):
// whose words the text is, whether a seat was refused for want of one, the
// server's description as listed, how many watch this match through this
// site, how the game server has been answering, and whether the seat was
// taken in a game already decided (the result is the previous holder's).
struct link_status {
  std::string state = "connecting";  // connecting, following, playing, refused, noanswer, unlisted, closed
  std::string text;                  // the server's refusal, or what the page should say
  int seat = -1;                     // a browser player's index once known; -1 for viewers
  computer_status computer;          // a browser player's computer opponent
  std::string from;                  // "site" or "server": whose words `text` is; "" when there is none
  bool full = false;                 // a seat refused because both seats are taken
  std::string description;           // the server's, as listed; "" before it is known
  int viewers = -1;                  // a follower's viewers as last told; -1 on a seat
  std::string link;                  // "ok", "quiet" or "lost" once the server has let us in; else ""
  bool arrivedDecided = false;       // the seat came in after the game was decided
  kept_game kept;                    // the last game here the site kept
};

// The words said by the site, and those the server said ("We're full").
extern const char kFromSite[];
extern const char kFromServer[];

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
  // A chat line the pictures leave out: the follower's own "Join: web", which
  // the server says to everyone when the site starts to follow.
  void HideChatLine(const std::string& line) { hiddenChat_ = line; }

 private:
  std::string hiddenChat_;
  std::string sections_[kSections];
  std::shared_ptr<const std::string> changes_;
  std::shared_ptr<const std::string> full_;
  uint64_t seq_ = 0;
  uint64_t heard_ = 0;
};

// The "status" section as the pages get it.
std::string StatusJson(const link_status& status);

// The texts shown for an end of game: "time", "home", "far" or "unknown".
const char* EndReasonName(tessarin::EndReason reason);

}  // namespace meta
