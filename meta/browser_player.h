// One browser player's seat on a listed server.
//
// The browser sends commands by name as small JSON messages ({"join":"nick"},
// {"cmd":"LEFT"}, {"chat":"..."}), never datagrams; the seat sends them from a
// UDP socket of its own (so that the server sees one client per player),
// answers the server's PINGs while the browser is connected, keeps the
// player's picture with the client library's model and paces LEFT and RIGHT
// with its move queue. At most kCommandsPerSecond commands a second are
// taken; the rest are dropped. When the browser goes, the seat stops
// answering and the server frees it by time-out.
//
// The page is told, beside the game, the server's description as listed,
// whose words a refusal is and whether it was for want of a free seat, how
// the server has been answering (link_watch.h: a server silent for 12 s ends
// the seat), and whether the seat was taken in a game already decided: the
// state the server sends when the match fills ends with the result when
// there is one, and that result is the previous holder's, not this player's.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser_bot.h"
#include "browser_command.h"
#include "frame_coalescer.h"
#include "game_view.h"
#include "link_watch.h"
#include "live_link.h"
#include "move_queue.h"
#include "picture_stream.h"
#include "registry.h"
#include "server_link.h"
#include "token_bucket.h"

namespace meta {

// What the hub hears of a seat for its event lines.
enum class seat_event {
  taken,    // the server let the player in; the text is the nickname
  refused,  // the server refused the seat; the text is its words
  freed,    // a taken seat is let go; the text says why
};

class browser_player : public live_source,
                       public server_link_owner,
                       public std::enable_shared_from_this<browser_player> {
 public:
  static constexpr int kCommandsPerSecond = 30;
  static constexpr int kAskTries = 5;

  // `commandsDropped` counts the commands not taken; `gone` runs once when
  // the seat has stopped.
  browser_player(boost::asio::io_context& io, const registry& list, endpoint source, uint64_t& commandsDropped,
                 std::function<void(browser_player*)> gone);

  void Start() {}
  void Stop();
  void ListChanged();
  // Where the seat's events go (none by default).
  void SetEvents(std::function<void(seat_event, const std::string&)> events) { events_ = std::move(events); }
  const std::string& Nick() const { return nick_; }

  void Attach(live_link* link) override;
  void Detach(live_link* link) override;
  std::shared_ptr<const std::string> FullPicture() override { return pictures_.Full(); }
  void Received(live_link* link, const std::string& text) override;

  void Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) override;
  void Changed() override;

  // The computer as opponent (browser_bot.h): the site's desk that seats
  // one, and what the bot asks of the seat it plays against.
  void SetComputerDesk(computer_desk* desk) { desk_ = desk; }
  endpoint Server() const { return source_; }
  bool SeatLive() const { return !stopped_ && server_.Status().state == "playing"; }
  // The game here is decided, or was played with another opponent since it
  // began: a bot sitting down asks for a fresh one.
  bool GameStale() const;
  long long LastCommandMs() const { return lastCommandAt_; }
  void AskNewGameForComputer();
  void SetComputer(const computer_status& computer);
  // The computer may be offered again (a bot went, or a place came free).
  void ComputerChanged() { OfferComputer(); }
  // A game played here was kept: the page's status says so.
  void ShowKept(const kept_game& game) {
    lastKept_ = game;
    Changed();
  }

 private:
  uint64_t& commandsDropped_;
  std::function<void(browser_player*)> gone_;
  std::function<void(seat_event, const std::string&)> events_;
  server_link server_;
  link_watch watch_;
  frame_coalescer coalescer_;
  boost::asio::steady_timer ask_;
  boost::asio::steady_timer pace_;
  tessarin::GameView view_;
  tessarin::move_queue moves_;
  picture_stream pictures_;
  live_link* link_ = nullptr;
  std::string nick_;
  std::string description_;  // the server's, as listed
  int asked_ = 0;
  bool taken_ = false;       // the server let this player in
  // The judgement of the game the seat came into: not yet let in, awaiting
  // the end of the state the server sends when the match fills (two slot
  // messages, then the result when there is one), or judged.
  enum class arrival { none, awaiting, judged } arrival_ = arrival::none;
  int arrivalSlots_ = 0;
  bool arrivedDecided_ = false;
  bool paceArmed_ = false;
  bool stopped_ = false;
  token_bucket allowance_;  // commands, kCommandsPerSecond a second
  computer_desk* desk_ = nullptr;
  endpoint source_;
  long long lastCommandAt_ = 0;
  bool playedSinceNewGame_ = false;  // two players were seated in the game standing now
  kept_game lastKept_;

  void End(const char* why);
  void Note(seat_event event, const std::string& text);
  // The link's status with what the seat adds to it.
  link_status Shown() const;
  void JudgeArrival(const tessarin::ServerMessage& message);
  void LinkChanged();
  void Join(const std::string& nick);
  void Ask();
  void Command(const std::string& keyword);
  void Pace();
  void AskComputer(int level);
  void FollowForComputer(const tessarin::ServerMessage& message);
  void OfferComputer();
};

}  // namespace meta
