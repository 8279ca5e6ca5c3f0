// The live hub's recordings: which matches are followed for the games kept,
// and where their games go.
//
// Every match the site follows is recorded. Besides those someone watches,
// the site follows a match for its recording alone when one of its browser
// seats or bots plays there, or, with `recordall`, when it is listed with two
// players and takes spectators. Such a follow takes none of the viewers'
// places (`maxfollowed`, the per-address caps): recordings have their own
// cap, `maxrecorded`, so that no viewer is ever refused for a recording. A
// server that answered "We're full" is asked again for a recording at most
// once a minute; `norecord` servers, and servers that take no spectators,
// are never followed for one.
//
// When the store has kept a game, the pages on its server (the follower's
// viewers, the browser seats there) are told its number in their status,
// "kept":{"id":7,"nicks":["a","b"],"winner":0,"scores":[3,1]} (winner -1
// when the game ended without one), so that their "last games" strip links
// the result to its replay: the page matches it to a result it saw by the
// nicknames, winner and scores. It stays in the status, so that a page whose
// message was overtaken by a newer picture, or that came later, has it too.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "browser_bot.h"
#include "browser_player.h"
#include "game_store.h"
#include "live_hub.h"
#include "match_follower.h"

namespace meta {

namespace {

constexpr int kRecordingsEveryMs = 2000;
constexpr long long kFullServerPauseMs = 60000;
const char kFull[] = "We're full";

}  // namespace

void live_hub::SetHistory(game_store* store) {
  history_ = store;
  if (history_ == nullptr) return;
  recordingsTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
  CheckRecordingsLater();
}

void live_hub::CheckRecordingsLater() {
  recordingsTimer_->expires_after(std::chrono::milliseconds(kRecordingsEveryMs));
  recordingsTimer_->async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopped_) return;
    UpdateRecordings();
    CheckRecordingsLater();
  });
}

bool live_hub::Recordable(const entry& listed) const {
  if (listed.state != entry_state::listed || listed.info.followers != 1) return false;
  uint32_t ip = listed.source.ip;
  return std::find(config_.norecord.begin(), config_.norecord.end(), ip) == config_.norecord.end();
}

std::set<uint64_t> live_hub::WantedRecordings() const {
  std::set<uint64_t> wanted;
  if (history_ == nullptr) return wanted;
  for (const auto& p : players_)
    if (p->SeatLive()) wanted.insert(EndpointKey(p->Server()));
  for (const auto& b : bots_) wanted.insert(b.first);
  if (config_.recordall)
    for (const auto& e : list_.Entries())
      if (e.second.info.players == 2) wanted.insert(e.first);
  for (auto it = wanted.begin(); it != wanted.end();) {
    const entry* listed = list_.Find(EndpointOfKey(*it));
    bool pausedForFull = fullAt_.count(*it) && NowMs() - fullAt_.at(*it) < kFullServerPauseMs;
    it = listed == nullptr || !Recordable(*listed) || pausedForFull ? wanted.erase(it) : std::next(it);
  }
  return wanted;
}

void live_hub::UpdateRecordings() {
  if (history_ == nullptr || stopped_) return;
  // A follow for a recording alone that the server turned away for want of
  // a follower slot waits a minute; other refusals wait for the list's news
  // as a viewer's follow does.
  for (auto it = followers_.begin(); it != followers_.end();) {
    if (it->second->RecordingOnly() && it->second->Refusal() == kFull) {
      fullAt_[it->first] = NowMs();
      log_->Write("recording paused: %s (the server has no follower slot free; asked again in a minute)",
                  WhereOf(it->first, config_.publicaddress).c_str());
      it->second->Stop();
      it = followers_.erase(it);
    } else {
      ++it;
    }
  }
  // Which nickname the site's bots play under, kept after a bot has gone
  // for the end of the game it left.
  for (const auto& b : bots_)
    if (b.second->Seated()) botNicks_[b.first] = {b.second->Nick(), b.second->Level()};
  for (auto it = botNicks_.begin(); it != botNicks_.end();)
    it = list_.Find(EndpointOfKey(it->first)) == nullptr ? botNicks_.erase(it) : std::next(it);
  std::set<uint64_t> wanted = WantedRecordings();
  int kept = KeepWithinCap(wanted);
  for (uint64_t key : wanted) {
    if (followers_.count(key)) continue;
    if (kept >= config_.maxrecorded) break;
    const entry* listed = list_.Find(EndpointOfKey(key));
    auto follower = std::make_shared<match_follower>(io_, config_, list_, listed->source, listed->info,
                                                     [this](match_follower* f, follow_end why) { FollowerGone(f, why); });
    followers_.emplace(key, follower);
    RecordOn(*follower, key);
    follower->SetKept(true);
    log_->Write("match followed for its recording: %s", WhereOf(key, config_.publicaddress).c_str());
    follower->Start();
    ++kept;
  }
}

// A follow kept on for its recording is followed while nobody watches it;
// one not kept lingers out once unwatched, as a viewer's follow does. So the
// kept ones are the recordings' cap: a match a viewer brought, wanted too,
// is kept only while the cap has room, else it would stay followed for its
// recording alone beyond `maxrecorded` once its viewers have gone. Those kept
// already come first, so that no recording under way is cut for another.
int live_hub::KeepWithinCap(const std::set<uint64_t>& wanted) {
  std::vector<std::pair<uint64_t, match_follower*>> order;
  for (bool keptBefore : {true, false})
    for (auto& f : followers_)
      if (f.second->Kept() == keptBefore) order.emplace_back(f.first, f.second.get());
  int kept = 0;
  for (const auto& f : order) {
    bool keep = wanted.count(f.first) > 0 && kept < config_.maxrecorded;
    f.second->SetKept(keep);
    if (keep) ++kept;
  }
  return kept;
}

int live_hub::RecordingFollows() const {
  int n = 0;
  for (const auto& f : followers_)
    if (f.second->RecordingOnly()) ++n;
  return n;
}

// A follow kept for its recording is within `maxrecorded`, watched or not:
// only the others take the viewers' places.
int live_hub::ViewerFollows() const {
  int n = 0;
  for (const auto& f : followers_)
    if (!f.second->Kept()) ++n;
  return n;
}

void live_hub::RecordOn(match_follower& follower, uint64_t key) {
  if (history_ == nullptr) return;
  const entry* listed = list_.Find(EndpointOfKey(key));
  if (listed == nullptr || !Recordable(*listed)) return;
  follower.Record(WhereOf(key, config_.publicaddress), [this, key](game_record&& record) { Store(key, std::move(record)); },
                  config_.recordchat != 0);
}

void live_hub::Store(uint64_t key, game_record&& record) {
  // The site's own bots, by the nickname they played under.
  auto bot = botNicks_.find(key);
  if (bot != botNicks_.end())
    for (int seat = 0; seat < 2; ++seat)
      if (record.nicks[seat] == bot->second.first) record.botLevel[seat] = bot->second.second;
  ++recordsHanded_;
  kept_game kept = KeptGame(record);
  // The answer comes on the store's writer thread: carried to the loop,
  // where it touches the hub only while the hub is there and running.
  std::weak_ptr<const bool> alive = alive_;
  boost::asio::io_context& io = io_;
  history_->Add(std::move(record), [this, &io, alive, key, kept](long long id, const std::string&) mutable {
    if (id <= 0) return;
    kept.id = id;
    boost::asio::post(io, [this, alive, key, kept] {
      if (!alive.expired() && !stopped_) ShowKept(key, kept);
    });
  });
}

void live_hub::ShowKept(uint64_t key, const kept_game& kept) {
  auto follower = followers_.find(key);
  if (follower != followers_.end()) follower->second->ShowKept(kept);
  for (const auto& p : players_)
    if (EndpointKey(p->Server()) == key) p->ShowKept(kept);
}

kept_game KeptGame(const game_record& record) {
  kept_game kept;
  for (int seat = 0; seat < 2; ++seat) {
    kept.nicks[seat] = record.nicks[seat];
    kept.scores[seat] = record.scores[seat];
  }
  kept.winner = record.winner == 0 || record.winner == 1 ? record.winner : -1;
  return kept;
}

}  // namespace meta
