/*
 * Decides which browsers may watch a match or take a seat on a listed game server, and keeps what
 * runs for them. Admit checks a request and hands it to AdmitPlayer or AdmitViewer, which answer
 * with a source or a refusal. followers_ and bots_ are keyed by their server's EndpointKey,
 * players_ holds the seats, and seats_ counts those per client address. Each follower, player and
 * bot reports its end through a callback that takes it out again. Those callbacks hold a bare
 * `this`, so Stop has to run before the hub goes, and the destructor calls it.
 */
#include "live_hub.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "browser_player.h"
#include "live_path.h"
#include "log_text.h"
#include "match_follower.h"
#include "metrics_text.h"
#include "request_checks.h"

namespace meta {

std::shared_ptr<const std::string> RefusalMessage(const std::string& state, const std::string& text) {
  nlohmann::json message = {
      {"seq", 0}, {"full", true}, {"status", {{"state", state}, {"text", text}, {"seat", -1}, {"from", std::string(kFromSite)}}}};
  // The default dump() throws on bytes that are not UTF-8; with `replace` a bad byte in `text`
  // becomes U+FFFD and the refusal still goes out.
  return std::make_shared<const std::string>(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// The gauge is read from the hub's present state, the totals from stats, which BotRefusal and
// SeatBot count up. The three reasons are one metric with different labels, so its help is written
// once, ahead of them.
std::string BotMetrics(const live_hub& hub) {
  std::string out;
  MetricHelp(&out, "tessarin_meta_bots", "gauge", "Computer opponents seated or on their way.");
  MetricValue(&out, "tessarin_meta_bots", static_cast<uint64_t>(hub.Bots()));
  MetricHelp(&out, "tessarin_meta_bots_seated_total", "counter", "Computer opponents sent to a seat.");
  MetricValue(&out, "tessarin_meta_bots_seated_total", hub.stats.botsSeated);
  MetricHelp(&out, "tessarin_meta_bots_refused_total", "counter", "Computer opponents refused, by reason.");
  MetricValue(&out, "tessarin_meta_bots_refused_total{reason=\"server\"}", hub.stats.botsRefusedServer);
  MetricValue(&out, "tessarin_meta_bots_refused_total{reason=\"taken\"}", hub.stats.botsRefusedTaken);
  MetricValue(&out, "tessarin_meta_bots_refused_total{reason=\"caps\"}", hub.stats.botsRefusedCaps);
  return out;
}

}  // namespace

std::string LiveMetrics(const live_hub& hub) {
  std::string out;
  MetricHelp(&out, "tessarin_meta_matches_followed", "gauge", "Matches followed for browsers.");
  MetricValue(&out, "tessarin_meta_matches_followed", static_cast<uint64_t>(hub.Followed()));
  MetricHelp(&out, "tessarin_meta_viewers", "gauge", "Browsers watching a match.");
  MetricValue(&out, "tessarin_meta_viewers", static_cast<uint64_t>(hub.Viewers()));
  MetricHelp(&out, "tessarin_meta_browser_players", "gauge", "Browsers holding a seat.");
  MetricValue(&out, "tessarin_meta_browser_players", static_cast<uint64_t>(hub.Players()));
  MetricHelp(&out, "tessarin_meta_live_refused_total", "counter", "Live connections refused, by reason.");
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"origin\"}", hub.stats.originRefused);
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"not_listed\"}", hub.stats.unlistedRefused);
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"host\"}", hub.stats.hostRefused);
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"viewer_caps\"}", hub.stats.viewersRefused);
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"player_caps\"}", hub.stats.playersRefused);
  MetricValue(&out, "tessarin_meta_live_refused_total{reason=\"follows_per_address\"}",
              hub.stats.followsPerAddressRefused);
  MetricHelp(&out, "tessarin_meta_follows_dropped_total", "counter", "Followed matches given up, by reason.");
  MetricValue(&out, "tessarin_meta_follows_dropped_total{reason=\"not_let_in\"}", hub.stats.followsNotLetIn);
  MetricValue(&out, "tessarin_meta_follows_dropped_total{reason=\"gave_way\"}", hub.stats.followsGaveWay);
  MetricHelp(&out, "tessarin_meta_browser_commands_dropped_total", "counter",
             "Browser commands dropped (unknown or too many).");
  MetricValue(&out, "tessarin_meta_browser_commands_dropped_total", hub.stats.commandsDropped);
  MetricHelp(&out, "tessarin_meta_slow_viewers_closed_total", "counter",
             "Live connections closed for taking nothing for 10 s.");
  MetricValue(&out, "tessarin_meta_slow_viewers_closed_total", hub.stats.slowViewersClosed);
  out += BotMetrics(hub);
  return out;
}

// Takes an EndpointKey apart again: the address sits above the low 16 bits, the port in them. A
// key ending in 0x1388 gives port 5000.
std::string WhereOf(uint64_t key, uint32_t publicAddress) {
  uint32_t ip = static_cast<uint32_t>(key >> 16);
  return AddressText(ShownAddress(ip, publicAddress)) + ":" + std::to_string(key & 0xffff);
}

namespace {

// The wording for the log only. The empty string after the switch is for a value outside the enum.
std::string WhyLeft(follow_end why, int linger) {
  switch (why) {
    case follow_end::unwatched: return "nobody watched it for " + std::to_string(linger) + " s";
    case follow_end::not_let_in: return "the server did not let this site in with the match";
    case follow_end::lost: return "the game server stopped answering";
  }
  return "";
}

}  // namespace

// Picks the follow that loses its place to a newcomer, as an index into `places`, or -1 when each
// one keeps its place or there are none.
int GiveWayOrder(const std::vector<follow_place>& places, int newcomerFollows) {
  // Lower gives way first; -1 keeps its place.
  auto kind = [newcomerFollows](const follow_place& p) {
    if (p.unwatched) return 0;
    if (p.stage == follow_stage::waiting) return 1;
    if (p.stage == follow_stage::idle) return 2;
    // The gap of two makes the exchange worthwhile: a holder with 3 gives one to a newcomer with
    // 1, and both end at 2. With a gap of one, 2 and 1 would only become 1 and 2, and the two
    // addresses could take the place from each other without end.
    if (p.holder != 0 && p.holderFollows >= newcomerFollows + 2) return 3;
    return -1;
  };
  // Compared from left to right: the lower kind first, then the holder with the most follows
  // (hence the minus), then the follow that started earliest.
  auto order = [&kind](const follow_place& p) { return std::make_tuple(kind(p), -p.holderFollows, p.startedMs); };
  int chosen = -1;
  for (size_t i = 0; i < places.size(); ++i) {
    if (kind(places[i]) < 0) continue;
    // `>=` keeps the earlier index when two places compare equal.
    if (chosen >= 0 && order(places[i]) >= order(places[static_cast<size_t>(chosen)])) continue;
    chosen = static_cast<int>(i);
  }
  return chosen;
}

// The host's own addresses are read once here, so an interface that comes up later is not among
// them.
live_hub::live_hub(boost::asio::io_context& io, const metaconf& config, const registry& list)
    : io_(io), config_(config), list_(list), ownAddresses_(HostAddresses()) {}

live_hub::~live_hub() { Stop(); }

int live_hub::Viewers() const {
  int n = 0;
  for (const auto& f : followers_) n += f.second->Viewers();
  return n;
}

bool live_hub::OriginAllowed(const live_request& request) const {
  // Programs other than browsers send no Origin, and could send any: the
  // check keeps other sites' pages from using a visitor's browser.
  if (request.origin.empty()) return true;
  // A whole-string comparison: scheme, host and port must all match what the browser sent as Host.
  if (request.origin == "http://" + request.host) return true;
  // Behind a proxy that ends TLS, the page's own origin is https.
  if (request.viaProxy && request.origin == "https://" + request.host) return true;
  // Configured origins are compared whole too, so each needs its scheme.
  for (const std::string& allowed : config_.origins)
    if (request.origin == allowed) return true;
  return false;
}

bool live_hub::HostAllowed(const std::string& host) const { return HostNamesSite(host, config_.sitename); }

const entry* live_hub::Lookup(const std::string& where, endpoint* source) const {
  return ListedAt(list_, where, config_.publicaddress, source);
}

// Refuses in two ways. A stopping site or a foreign origin gets an HTTP status; the other refusals
// travel as a message in `refusal`, because a browser does not show a page's script the HTTP
// answer to a failed WebSocket upgrade, and the visitor should read the reason.
live_admission live_hub::Admit(const live_request& request) {
  live_admission answer;
  if (stopped_) {
    answer.status = 503;
    answer.text = "Stopping";
    return answer;
  }
  if (!OriginAllowed(request)) {
    ++stats.originRefused;
    answer.status = 403;
    answer.text = "This page may not be used from another site";
    return answer;
  }
  endpoint source;
  const entry* listed = Lookup(request.where, &source);
  if (listed == nullptr) {
    ++stats.unlistedRefused;
    const char why[] = "this address is not on the list of servers";
    if (request.play) SeatRefused(request, why);
    answer.refusal = RefusalMessage("refused", why);
    return answer;
  }
  // From here on `source` is filled in and `listed` is not null; both Admit functions rely on
  // that.
  return request.play ? AdmitPlayer(request, source) : AdmitViewer(request, source, *listed);
}

// The first reason that applies is the one told. The limits use `>=` because the new seat is not
// counted yet: with seatsperaddress 2, an address holding 0 or 1 seats gets in and one holding 2
// does not.
live_admission live_hub::AdmitPlayer(const live_request& request, endpoint source) {
  live_admission answer;
  std::string refused;
  if (config_.webplay == 0)
    refused = "playing in the browser is switched off on this site";
  else if (seats_[request.client] >= config_.seatsperaddress)
    refused = "your address already has " + std::to_string(config_.seatsperaddress) + " seats open here";
  else if (static_cast<int>(players_.size()) >= config_.maxseats)  // each holds a WebSocket and a UDP socket
    refused = "this site already has " + std::to_string(config_.maxseats) + " seats open; try again later";
  if (!refused.empty()) {
    ++stats.playersRefused;
    SeatRefused(request, refused);
    answer.refusal = RefusalMessage("refused", refused);
    return answer;
  }
  // Counted only after the last refusal. PlayerGone takes it back under the same client address,
  // which is why the callback below carries its own copy of it.
  ++seats_[request.client];
  uint32_t client = request.client;
  auto player = std::make_shared<browser_player>(io_, list_, source, stats.commandsDropped,
                                                 [this, client](browser_player* p) { PlayerGone(p, client); });
  std::string where = request.where;
  // A bare pointer, since a shared_ptr to the player inside the player's own event handler would
  // keep it alive for ever.
  browser_player* seat = player.get();  // the events are the seat's own: it outlives each call
  player->SetEvents([this, where, client, seat](seat_event event, const std::string& text) {
    SeatEvent(where, client, seat->Nick(), event, text);
  });
  // In the set before Start, so that PlayerGone finds the player even if it ends at once.
  players_.insert(player);
  player->SetComputerDesk(this);
  player->Start();
  answer.source = player;
  return answer;
}

// Checks the match's own viewer limit first, then the address's share, then the site's total. Only
// a match nobody follows yet needs the last one, and only then is a follower made; later viewers
// share it.
live_admission live_hub::AdmitViewer(const live_request& request, endpoint source, const entry& listed) {
  live_admission answer;
  auto it = followers_.find(EndpointKey(source));
  if (it != followers_.end() && it->second->Viewers() >= config_.maxviewers) {
    ++stats.viewersRefused;
    answer.refusal = RefusalMessage("refused", "this match has as many viewers as this site serves; try again later");
    return answer;
  }
  // Watching a match that others watch too takes no place of one's own.
  bool watchedByOthers = it != followers_.end() && !it->second->Lingering() && !it->second->HeldAloneBy(request.client);
  // A second window on a match this address already holds alone adds nothing to its count, so it
  // passes even at the limit.
  bool alreadyOurs = it != followers_.end() && it->second->HeldAloneBy(request.client);
  // Nor does watching a match followed anyway for its recording.
  bool recorded = it != followers_.end() && it->second->Kept();
  // A lingering match has no viewers, so whoever picks it up is charged for it as for a new one.
  if (!watchedByOthers && !alreadyOurs && !recorded && FollowedAloneBy(request.client) >= config_.followsperaddress) {
    ++stats.followsPerAddressRefused;
    answer.refusal = RefusalMessage("refused", "your address already has " + std::to_string(config_.followsperaddress) +
                                                   " matches followed here");
    return answer;
  }
  if (it == followers_.end()) {
    if (!MakeRoom(request.client)) {
      ++stats.viewersRefused;
      answer.refusal = RefusalMessage("refused", "this site follows as many matches as it can; try again later");
      return answer;
    }
    auto follower = std::make_shared<match_follower>(
        io_, config_, list_, source, listed.info, [this](match_follower* f, follow_end why) { FollowerGone(f, why); });
    // emplace gives `it` its new value; up to here it was end(). The follower is in the map, and
    // RecordOn has seen it, before Start.
    it = followers_.emplace(EndpointKey(source), follower).first;
    RecordOn(*follower, EndpointKey(source));
    log_->Write("match followed: %s", request.where.c_str());
    follower->Start();
  }
  answer.source = std::make_shared<match_viewer>(it->second, request.client);
  return answer;
}

// Counts the matches that are followed for this address only. Recorded ones are left out, as in
// MakeRoom, so both judge an address by the same number.
int live_hub::FollowedAloneBy(uint32_t client) const {
  int n = 0;
  for (const auto& f : followers_)
    if (!f.second->Kept() && f.second->HeldAloneBy(client)) ++n;
  return n;
}

// True when a place is free or has just been freed. May end another match to do so, so call it
// only when the newcomer is otherwise admitted.
bool live_hub::MakeRoom(uint32_t client) {
  if (ViewerFollows() < config_.maxfollowed) return true;
  std::unordered_map<uint32_t, int> alone;
  for (const auto& f : followers_)
    if (!f.second->Kept() && f.second->SoleHolder() != 0) ++alone[f.second->SoleHolder()];
  std::vector<follow_place> places;
  // Runs parallel to `places`, so that the index GiveWayOrder returns finds its map entry. The
  // iterators stay valid because followers_ is not changed until the victim is erased.
  std::vector<decltype(followers_)::iterator> where;
  for (auto f = followers_.begin(); f != followers_.end(); ++f) {
    // A recording takes no viewer's place, and gives none, watched or not.
    if (f->second->Kept()) continue;
    follow_place p;
    p.unwatched = f->second->Lingering();
    p.stage = f->second->Stage();
    p.holder = f->second->SoleHolder();
    p.holderFollows = p.holder != 0 ? alone[p.holder] : 0;
    p.startedMs = f->second->StartedMs();
    places.push_back(p);
    where.push_back(f);
  }
  // An address without a match of its own is not in `alone`, and the lookup yields 0 for it.
  int chosen = GiveWayOrder(places, alone[client]);
  if (chosen < 0) return false;
  auto victim = where[static_cast<size_t>(chosen)];
  ++stats.followsGaveWay;
  log_->Write("match left: %s (its place went to another match)",
              WhereOf(victim->first, config_.publicaddress).c_str());
  // The viewers are told before the entry goes, and the log line above needs the victim's key, so
  // the erase comes last.
  victim->second->Drop(RefusalMessage("refused", "this site gave this match's place to another; try again later"));
  followers_.erase(victim);
  return true;
}

void live_hub::ListChanged() {
  for (auto& f : followers_) f.second->ListChanged();
  for (const auto& p : players_) p->ListChanged();
  // Walks a copy because BotGone erases from bots_, which would break the loop if a bot ended
  // during its call. The copy also keeps each bot alive until the loop is done.
  for (const auto& b : std::map<uint64_t, std::shared_ptr<browser_bot>>(bots_)) b.second->ListChanged();
}

// The follower is sought by pointer, so one that MakeRoom has already taken out is not found and
// nothing is counted or logged twice.
void live_hub::FollowerGone(match_follower* follower, follow_end why) {
  for (auto it = followers_.begin(); it != followers_.end(); ++it) {
    if (it->second.get() != follower) continue;
    // The other two ends, unwatched and lost, appear in the log but not in this counter.
    if (why == follow_end::not_let_in) ++stats.followsNotLetIn;
    log_->Write("match left: %s (%s)", WhereOf(it->first, config_.publicaddress).c_str(),
                WhyLeft(why, config_.watchlinger).c_str());
    // Erasing invalidates `it`, so the function returns at once instead of going on with the loop.
    followers_.erase(it);
    return;
  }
}

// The seat is given back only if the player was still in the set, so a repeated call cannot lower
// the count twice. An address's entry is removed when its last seat goes.
void live_hub::PlayerGone(browser_player* player, uint32_t client) {
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    if (it->get() != player) continue;
    players_.erase(it);
    SendBotAway(player);
    auto seat = seats_.find(client);
    if (seat != seats_.end() && --seat->second <= 0) seats_.erase(seat);
    return;
  }
}

// The nick and the server's refusal text come from outside and go through LogText before they
// reach the log.
void live_hub::SeatEvent(const std::string& where, uint32_t client, const std::string& nick, seat_event event,
                         const std::string& text) {
  std::string from = AddressText(client);
  switch (event) {
    case seat_event::taken:
      log_->Write("browser seat taken: %s on %s for %s", LogText(nick).c_str(), where.c_str(), from.c_str());
      // Its games are recorded: the match is followed from now on.
      UpdateRecordings();
      return;
    case seat_event::refused:
      log_->Write("browser seat refused: %s on %s for %s (the game server said \"%s\")", LogText(nick).c_str(),
                  where.c_str(), from.c_str(), LogText(text).c_str());
      return;
    case seat_event::freed:
      log_->Write("browser seat freed: %s on %s for %s (%s)", LogText(nick).c_str(), where.c_str(), from.c_str(),
                  text.c_str());
      return;
  }
}

// Unlike in SeatEvent, `where` may be an address that was not found on the list, so it is passed
// through LogText as well.
void live_hub::SeatRefused(const live_request& request, const std::string& why) {
  log_->Write("browser seat refused: %s for %s (%s)", LogText(request.where).c_str(),
              AddressText(request.client).c_str(), why.c_str());
}

void live_hub::Stop() {
  if (stopped_) return;
  // Set before anything is stopped: Admit and Ask turn newcomers away from now on, and BotGone no
  // longer offers the computer to players who are being stopped themselves.
  stopped_ = true;
  if (recordingsTimer_) recordingsTimer_->cancel();
  for (auto& f : followers_) f.second->Stop();
  // PlayerGone and BotGone erase from these collections, so both loops walk copies.
  for (const auto& p : std::set<std::shared_ptr<browser_player>>(players_)) p->Stop();
  for (const auto& b : std::map<uint64_t, std::shared_ptr<browser_bot>>(bots_)) b.second->Stop("the site is stopping");
}

// ---------------------------------------------------------------------------
// The computer as opponent

std::vector<uint32_t> HostAddresses() {
  // IPv4 only, in host byte order like the addresses they are compared with. If the system cannot
  // list its interfaces the result is empty, and BotsMayPlayOn then goes by its other rules.
  std::vector<uint32_t> found;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return found;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before the
    // family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(all);
  return found;
}

bool BotsMayPlayOn(uint32_t ip, const metaconf& config, const std::vector<uint32_t>& ownAddresses) {
  if (config.botserversall || IsLoopback(ip)) return true;
  // Zero means that no public address is configured and must not match. The public one is tested
  // apart from ownAddresses because behind address translation no interface carries it.
  if (config.publicaddress != 0 && ip == config.publicaddress) return true;
  auto has = [ip](const std::vector<uint32_t>& addresses) {
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
  };
  return has(ownAddresses) || has(config.botservers);
}

bool live_hub::BotsAllowedOn(endpoint server) const { return BotsMayPlayOn(server.ip, config_, ownAddresses_); }

// The same conditions as BotRefusal, but without counting a refusal; change the two together, or
// players are offered a computer that Ask then refuses. Players and bots share maxseats here: with
// 8 seats, 6 players and 2 bots leave no room for a third bot. AdmitPlayer counts players alone,
// so bots do not keep a person out.
bool live_hub::MayOffer(endpoint server) const {
  return BotsAllowedOn(server) && bots_.count(EndpointKey(server)) == 0 &&
         static_cast<int>(bots_.size()) < config_.maxbots &&
         static_cast<int>(players_.size() + bots_.size()) < config_.maxseats;
}

// Returns "" when the bot may come. Each refusal is counted, so this is for a real request and not
// for a mere look.
std::string live_hub::BotRefusal(endpoint server) {
  if (!BotsAllowedOn(server)) {
    ++stats.botsRefusedServer;
    return "the computer plays only on this site's own game servers";
  }
  if (bots_.count(EndpointKey(server)) != 0) {
    ++stats.botsRefusedTaken;
    return "the computer already plays on this game server";
  }
  if (static_cast<int>(bots_.size()) >= config_.maxbots ||
      static_cast<int>(players_.size() + bots_.size()) >= config_.maxseats) {
    ++stats.botsRefusedCaps;
    return "the computer is busy with as many games as this site gives it; try again later";
  }
  return "";
}

void live_hub::Ask(const std::shared_ptr<browser_player>& human, int level) {
  if (stopped_) return;
  // Level 0 is the request to send the computer away.
  if (level == 0) return SendBotAway(human.get());
  auto there = bots_.find(EndpointKey(human->Server()));
  // The level is not compared, so asking for another one while the bot is there changes nothing;
  // it has to be sent away first.
  if (there != bots_.end() && there->second->Serves(human.get())) return;  // asked again: it is coming
  std::string refusal = BotRefusal(human->Server());
  if (!refusal.empty()) return human->SetComputer({level, "refused", 0, "This site: " + refusal});
  SeatBot(human, level);
}

// Expects that Ask has found the server free: emplace would leave an existing entry as it is, and
// the new bot would start without being in the map.
void live_hub::SeatBot(const std::shared_ptr<browser_player>& human, int level) {
  endpoint server = human->Server();
  auto bot = std::make_shared<browser_bot>(io_, list_, server, level, human,
                                           [this](browser_bot* b, const std::string& why) { BotGone(b, why); });
  bot->events = events;
  bots_.emplace(EndpointKey(server), bot);
  ++stats.botsSeated;
  bot->Start();
  // One more bot can change what MayOffer answers, for this server and, at a limit, for the
  // others.
  OfferComputerAgain();
}

void live_hub::SendBotAway(const browser_player* human) {
  // A copy again, since Stop may lead to BotGone and its erase.
  for (const auto& b : std::map<uint64_t, std::shared_ptr<browser_bot>>(bots_))
    if (b.second->Serves(human) || b.second->Serves(nullptr)) b.second->Stop("its player left");
}

void live_hub::BotGone(browser_bot* bot, const std::string& why) {
  (void)why;
  auto it = bots_.find(EndpointKey(bot->Server()));
  // The entry must be this very bot: another may hold the same server's key by now, and it must
  // stay.
  if (it == bots_.end() || it->second.get() != bot) return;
  bots_.erase(it);
  if (!stopped_) OfferComputerAgain();
}

void live_hub::OfferComputerAgain() {
  for (const auto& p : players_) p->ComputerChanged();
}

// Keyed by EndpointKey, as AddNotes looks them up. A bot still on its way gets no note.
std::unordered_map<uint64_t, std::string> live_hub::BotNotes() const {
  std::unordered_map<uint64_t, std::string> notes;
  for (const auto& b : bots_)
    if (b.second->Seated()) notes[b.first] = "computer (level " + std::to_string(b.second->Level()) + ")";
  return notes;
}

}  // namespace meta
