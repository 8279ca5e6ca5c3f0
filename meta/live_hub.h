// Watching and playing in a browser: the game side of the live connections
// (WebSockets to /watch/HOST:PORT and /play/HOST:PORT).
//
// The web side (web.cpp, web_socket.cpp, http_refusal.cpp: the only files
// with the HTTP library) asks the hub whether to open a live connection and
// then carries messages between the browser and a `live_source`: a match
// followed once for all its viewers (match_follower.h) or one browser
// player's seat (browser_player.h), each talking to its server through a
// server_link (server_link.h). The hub holds the rules that keep the web side
// from being a relay to anywhere:
// HOST:PORT must be a listed server, written exactly as the list shows it
// (never resolved), and datagrams go only to the address that server's
// announcements and PONGs come from; the Origin of the page must be this
// site's own or one the operator allows; and every count has a cap.
//
// Places to follow matches are few (`maxfollowed`), so they are shared out:
// the viewers of one address alone keep at most `followsperaddress` matches
// followed (a match watched from several addresses is nobody's alone), a
// server that does not let the follower in with the match's picture within
// a few seconds loses its place (match_follower.h), and a newcomer, when all
// places are taken, may take one from a follow that shows nobody anything
// (GiveWayOrder below). A match is never put out for being quiet: a decided
// game sends only PINGs until both players ask for a new one.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser_bot.h"
#include "eventlog.h"
#include "live_link.h"
#include "metaconf.h"
#include "registry.h"

namespace meta {

struct live_request {
  bool play = false;         // /play/... rather than /watch/...
  std::string where;         // HOST:PORT as written in the path
  std::string origin;        // the Origin header; empty when none was sent
  std::string host;          // the Host header
  bool viaProxy = false;     // came through the trusted proxy
  uint32_t client = 0;       // the browser's address (the proxy's X-Forwarded-For when trusted)
};

struct live_admission {
  int status = 0;                       // an HTTP status to refuse the upgrade with, 0 to accept
  std::string text;                     // what the refusal says
  std::shared_ptr<live_source> source;  // when accepted and admitted
  // Accepted as a WebSocket but refused in plain words: this one message,
  // then the connection is closed.
  std::shared_ptr<const std::string> refusal;
};

struct live_stats {
  uint64_t viewersRefused = 0;
  uint64_t playersRefused = 0;
  uint64_t originRefused = 0;
  uint64_t unlistedRefused = 0;
  uint64_t hostRefused = 0;  // a live stream asked by a name not the site's
  uint64_t commandsDropped = 0;
  uint64_t slowViewersClosed = 0;
  uint64_t followsPerAddressRefused = 0;  // a further match followed for one address alone
  uint64_t followsNotLetIn = 0;           // given up: the server did not let us in with the picture
  uint64_t followsGaveWay = 0;            // given up for a newcomer's match
  uint64_t botsSeated = 0;
  uint64_t botsRefusedServer = 0;  // a game server not the site's to fill (botservers)
  uint64_t botsRefusedTaken = 0;   // a bot sits there already
  uint64_t botsRefusedCaps = 0;    // maxbots or maxseats reached
};

enum class follow_end;
enum class follow_stage;

// A followed match as the choice of the place to give a newcomer sees it.
struct follow_place {
  bool unwatched = false;  // no viewer connected or on its way
  follow_stage stage{};    // waiting, showing or idle (match_follower.h)
  uint32_t holder = 0;     // the one address all its viewers are from, 0 for several
  int holderFollows = 0;   // matches followed for that address alone
  long long startedMs = 0;
};

// Which of the full places (an index into `places`) gives way to a match
// asked for by a viewer from an address that keeps `newcomerFollows` matches
// followed for itself alone; -1 when none does. First a follow nobody
// watches; then one still waiting to be let in, then one that shows no match
// (refused, unanswered, unlisted); last a match shown to one address alone
// when that address keeps at least two more follows than the newcomer's, so
// that places are shared out and no two addresses trade one back and forth.
// A match watched from several addresses, or shown to an address with its
// fair share, keeps its place however quiet it is. Within a kind, the
// address keeping the most follows alone gives way first, then the oldest.
int GiveWayOrder(const std::vector<follow_place>& places, int newcomerFollows);

class match_follower;
class browser_player;
class game_store;
struct game_record;
struct kept_game;
enum class seat_event;

class live_hub : public computer_desk {
 public:
  live_hub(boost::asio::io_context& io, const metaconf& config, const registry& list);
  ~live_hub();

  live_admission Admit(const live_request& request);
  // The list changed: followers of servers that left it stop, refused ones
  // try again when their server's entry says something new.
  void ListChanged();
  void Stop();
  // Where the event lines go: browser seats taken, freed and refused, and
  // matches followed and left (none until set).
  void SetLog(eventlog* log) { log_ = log; }

  int Followed() const { return static_cast<int>(followers_.size()); }
  int Viewers() const;
  int Players() const { return static_cast<int>(players_.size()); }
  // Whether a live stream's Host names this site (request_checks.h).
  bool HostAllowed(const std::string& host) const;
  live_stats stats;

  // The computer as opponent (browser_bot.h).
  bool MayOffer(endpoint server) const override;
  void Ask(const std::shared_ptr<browser_player>& human, int level) override;
  int Bots() const { return static_cast<int>(bots_.size()); }
  // "computer (level N)" for each game server where a bot sits, by
  // EndpointKey of its source: the list's rows show it.
  std::unordered_map<uint64_t, std::string> BotNotes() const;
  // Where the event lines go (bots seated and gone); none when null.
  eventlog* events = nullptr;

  // The games kept (live_hub_history.cpp): every match followed is recorded
  // into `store`, and matches are followed for their recording alone where
  // the site's seats or bots play, or every one with `recordall`. Null: no
  // history.
  void SetHistory(game_store* store);
  // Followed for a recording alone; and those that take a viewer's place
  // (`maxfollowed`): all but the ones kept for their recording.
  int RecordingFollows() const;
  int ViewerFollows() const;
  uint64_t recordsHanded() const { return recordsHanded_; }

 private:
  boost::asio::io_context& io_;
  const metaconf& config_;
  const registry& list_;
  std::map<uint64_t, std::shared_ptr<match_follower>> followers_;  // by the server's source address
  std::set<std::shared_ptr<browser_player>> players_;
  std::unordered_map<uint32_t, int> seats_;  // browser players by address
  std::map<uint64_t, std::shared_ptr<browser_bot>> bots_;  // by the game server's source address
  std::vector<uint32_t> ownAddresses_;                      // this host's, read at start
  bool stopped_ = false;
  game_store* history_ = nullptr;
  std::unique_ptr<boost::asio::steady_timer> recordingsTimer_;
  std::map<uint64_t, long long> fullAt_;  // when a server last had no follower slot for a recording
  std::map<uint64_t, std::pair<std::string, int>> botNicks_;  // the bot's nickname and level, by server
  uint64_t recordsHanded_ = 0;
  // Expires with the hub: the store's late answers check it before they
  // touch the hub.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  eventlog silent_;
  eventlog* log_ = &silent_;

  bool OriginAllowed(const live_request& request) const;
  live_admission AdmitPlayer(const live_request& request, endpoint source);
  live_admission AdmitViewer(const live_request& request, endpoint source, const entry& listed);
  // Matches followed for the viewers of `client` alone.
  int FollowedAloneBy(uint32_t client) const;
  // Frees a place for a newcomer from `client` when the places are full;
  // false when none may be had.
  bool MakeRoom(uint32_t client);
  // The listed entry shown as HOST:PORT, or nullptr.
  const entry* Lookup(const std::string& where, endpoint* source) const;
  // A follower that stopped by itself, a seat whose browser went.
  void FollowerGone(match_follower* follower, follow_end why);
  void PlayerGone(browser_player* player, uint32_t client);
  // Whether bots may sit on this game server at all: on this host, or named
  // by `botservers`.
  bool BotsAllowedOn(endpoint server) const;
  // Why no bot may be seated on `server` now, or "".
  std::string BotRefusal(endpoint server);
  void SeatBot(const std::shared_ptr<browser_player>& human, int level);
  void SendBotAway(const browser_player* human);
  void BotGone(browser_bot* bot, const std::string& why);
  void OfferComputerAgain();
  // The event lines of a seat, and of a refused one.
  void SeatEvent(const std::string& where, uint32_t client, const std::string& nick, seat_event event,
                 const std::string& text);
  void SeatRefused(const live_request& request, const std::string& why);
  // The recordings' side (live_hub_history.cpp).
  void CheckRecordingsLater();
  void UpdateRecordings();
  bool Recordable(const entry& listed) const;
  std::set<uint64_t> WantedRecordings() const;
  // Marks the follows kept for their recording, at most `maxrecorded`;
  // returns how many are.
  int KeepWithinCap(const std::set<uint64_t>& wanted);
  void RecordOn(match_follower& follower, uint64_t key);
  void Store(uint64_t key, game_record&& record);
  // The pages on the server of `key` are told a game there was kept.
  void ShowKept(uint64_t key, const kept_game& kept);
};

// This host's own IPv4 addresses, host order.
std::vector<uint32_t> HostAddresses();
// Whether the site's bots may sit on a game server announcing from `ip`:
// one on this host (127.0.0.0/8, one of `ownAddresses`, publicaddress), or
// one `botservers` names (or all).
bool BotsMayPlayOn(uint32_t ip, const metaconf& config, const std::vector<uint32_t>& ownAddresses);

// A followed server as the list shows it ("a.b.c.d:port"), by EndpointKey.
std::string WhereOf(uint64_t key, uint32_t publicAddress);

// The live side's lines for /metrics.
std::string LiveMetrics(const live_hub& hub);
// What the pages are told of a game being kept, before the store gives its
// number: its nicknames, winner (-1 for none) and scores.
kept_game KeptGame(const game_record& record);
// The JSON message that refuses a browser in plain words.
std::shared_ptr<const std::string> RefusalMessage(const std::string& state, const std::string& text);

}  // namespace meta
