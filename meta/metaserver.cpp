#include "metaserver.h"

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstring>

#include "clock.h"
#include "log_text.h"
#include "statefile.h"

namespace meta {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

const auto kSaveEvery = std::chrono::minutes(1);   // the list is written at most this often
const auto kSummaryEvery = std::chrono::minutes(1);
const char kAnswerKeyword[] = "LISTRESPONSE";
const char kPing[] = "PING";  // with its zero byte, as every datagram of the protocol
const int kReceiveBuffer = 4 << 20;  // room for a burst of answers from a long list

registry_limits LimitsOf(const metaconf& c) {
  registry_limits l;
  l.maxEntries = c.maxentries;
  l.entriesPerAddress = c.entriesperaddress;
  l.maxUnconfirmed = c.maxunconfirmed;
  l.unconfirmedPingsPerSecond = c.unconfirmedpingrate;
  l.announcementsPerSecond = c.announcerate;
  l.pingIntervalMs = c.pinginterval;
  l.unlistAfterMs = c.unlistafter;
  l.unverified = c.unverified == 1;
  return l;
}

// An address that is not IPv4 becomes 0. The sockets are opened for IPv4, so this is a fallback
// that keeps to_v4() from throwing.
endpoint EndpointOf(const udp::endpoint& e) {
  endpoint r;
  r.ip = e.address().is_v4() ? e.address().to_v4().to_uint() : 0;
  r.port = e.port();
  return r;
}

// Each step runs only if the one before it succeeded, so `error` holds the first failure.
// Non-blocking mode is part of success because SendPings relies on it to keep the thread from
// waiting. Port 0 lets the system choose a free one.
bool Bind(udp::socket& socket, uint32_t address, int port, std::string* error) {
  boost::system::error_code ec;
  udp::endpoint where(asio::ip::address_v4(address), static_cast<unsigned short>(port));
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(where, ec);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  // A larger buffer where the system allows it; the default still works.
  socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
  return true;
}

}  // namespace

metaserver::metaserver(asio::io_context& io, const metaconf& config)
    : io_(io),
      config_(config),
      list_(LimitsOf(config)),
      pages_(config, list_, webStats_),
      web_(io, config, pages_, webStats_),
      live_(io, config, list_),
      announcements_(io),
      pings_(io),
      wake_(io),
      save_(io),
      summary_(io),
      watchdog_(io),
      signals_(io, SIGTERM, SIGINT),
      builder_(io) {
  log_.Configure();
  live_.SetLog(&log_);
  web_.SetLive(&live_);
  pages_.moreMetrics = [this] { return LiveMetrics(live_) + HistoryMetrics(); };
  live_.events = &log_;
  pages_.rowNotes = [this] { return live_.BotNotes(); };
  statePath_ = config.StatePath();
}

bool metaserver::Open(std::string* error) {
  // Before the sockets, while descriptors are plenty; without it, saving
  // still works whenever one is free.
  if (!statePath_.empty()) stateReserve_.Keep();
  OpenHistory();
  std::string why;
  if (!Bind(announcements_, config_.listen, config_.port, &why)) {
    *error = "Cannot open UDP port " + std::to_string(config_.port) + ": " + why;
    return false;
  }
  if (!Bind(pings_, config_.listen, 0, &why)) {
    *error = "Cannot open a UDP socket for challenges: " + why;
    return false;
  }
  if (!secret_.Make()) {
    *error = "Cannot make the secret of the challenges: the system's random generator failed";
    return false;
  }
  if (!web_.Open(&why)) {
    *error = "Cannot open TCP port " + std::to_string(config_.httpport) + ": " + why;
    return false;
  }
  return true;
}

// Asks the socket rather than the configuration, so with port=0 the number the system chose is
// reported.
int metaserver::UdpPort() const {
  boost::system::error_code ec;
  return announcements_.local_endpoint(ec).port();
}

int metaserver::HttpPort() const { return web_.Port(); }

void metaserver::Start() {
  CheckStateFile();
  Restore();
  signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
    if (!ec) Shutdown(signal);
  });
  // The first bodies at once: no server is listed yet, so this is quick.
  pages_.Bodies(NowMs(), WallNow());
  liveHeard_ = list_.listVersion;
  ReceiveAnnouncement();
  ReceiveAnswer();
  AfterEvent();
  summary_.expires_after(kSummaryEvery);
  summary_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Summary();
  });
  char status[128];
  snprintf(status, sizeof status, "Listening on UDP %d and TCP %d", UdpPort(), HttpPort());
  if (manager_.Open()) {
    manager_.Ready(status);
    watchdogMs_ = notifysocket::WatchdogIntervalMs();
    if (watchdogMs_ > 0) Watchdog();
  }
  log_.Write("started: UDP port %d, TCP port %d, %d saved servers to confirm; %s", UdpPort(), HttpPort(),
             list_.Count(entry_state::restored), HistoryLine().c_str());
}

// The history is the site's extra: a database that cannot be opened is
// told, and the list and the live pages run without it.
void metaserver::OpenHistory() {
  std::string path = config_.HistoryPath();
  if (path.empty()) {
    historySite_ = std::make_unique<history_site>(nullptr, [](uint32_t, bool) { return false; });
    web_.SetHistory(historySite_.get());
    return;
  }
  history_settings settings;
  settings.path = path;
  settings.keepDays = config_.historydays;
  settings.keepGames = config_.historygames;
  history_ = game_store::Open(settings, historyProblem_);
  if (history_) {
    // The store's threads hand their lines to the serving thread.
    history_->SetEvents([this](const std::string& line) { asio::post(io_, [this, line] { log_.Write("%s", line.c_str()); }); });
    live_.SetHistory(history_.get());
  }
  historySite_ = std::make_unique<history_site>(
      history_.get(), [this](uint32_t client, bool viaProxy) { return pages_.MayReadMetrics(client, viaProxy); });
  web_.SetHistory(historySite_.get());
}

std::string metaserver::HistoryLine() const {
  if (history_) return "games kept in " + config_.HistoryPath();
  if (!historyProblem_.empty()) return "no history of games: " + historyProblem_;
  return "no history of games (set historyfile, or run with a state directory)";
}

std::string metaserver::HistoryMetrics() const {
  if (!history_) return "";
  store_metrics m = history_->Metrics();
  std::string out;
  auto line = [&out](const char* name, const char* type, const char* help, long long value) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
           std::to_string(value) + "\n";
  };
  line("tessarin_meta_games_recorded", "counter", "Games stored in the history since start.", m.recorded);
  line("tessarin_meta_games_deleted", "counter", "Games forgotten by the operator since start.", m.deleted);
  line("tessarin_meta_games_retired", "counter", "Games removed by the retention rules since start.", m.retired);
  line("tessarin_meta_history_bytes", "gauge", "Bytes of the history's database file, its free pages included.", m.bytes);
  line("tessarin_meta_recordings", "gauge", "Matches followed for their recording alone.", live_.RecordingFollows());
  line("tessarin_meta_history_write_latency_last_us", "gauge", "The last write's time, in microseconds.",
       m.writeLatencyUsLast);
  line("tessarin_meta_history_write_latency_max_us", "gauge", "The longest write since start, in microseconds.",
       m.writeLatencyUsMax);
  line("tessarin_meta_history_paused", "gauge", "1 while storing games is paused (a full or read-only disk).",
       m.paused ? 1 : 0);
  return out;
}

// Restored servers are counted as pending, not listed, in the start-up log line: a saved entry
// still has to be confirmed. At most maxentries lines are asked for, so a file saved under a
// higher limit can't overfill the list.
void metaserver::Restore() {
  int skipped = 0;
  std::vector<saved_server> saved = LoadState(statePath_, static_cast<size_t>(config_.maxentries), &skipped);
  int64_t now = NowMs();
  for (const saved_server& s : saved) list_.Restore(s.source, s.info, now, config_.pinginterval);
  if (skipped > 0) log_.Write("state file %s: %d lines skipped", statePath_.c_str(), skipped);
}

// Told now rather than at the first save, a minute or a stop later; the
// list works all the same, only not across restarts.
void metaserver::CheckStateFile() {
  std::string error;
  if (!CanWriteState(statePath_, &error))
    log_.Write("state file cannot be written: %s; the list will not be kept across restarts", error.c_str());
}

void metaserver::ReceiveAnnouncement() {
  announcements_.async_receive_from(
      asio::buffer(announcementBuffer_), announcementSource_,
      [this](const boost::system::error_code& ec, std::size_t size) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
          list_.Received(EndpointOf(announcementSource_), announcementBuffer_.data(), size, NowMs());
          AfterEvent();
        }
        ReceiveAnnouncement();
      });
}

void metaserver::ReceiveAnswer() {
  pings_.async_receive_from(asio::buffer(answerBuffer_), answerSource_,
                            [this](const boost::system::error_code& ec, std::size_t size) {
                              if (ec == asio::error::operation_aborted) return;
                              if (!ec) {
                                HandleAnswer(EndpointOf(answerSource_), answerBuffer_.data(), size);
                                AfterEvent();
                              }
                              ReceiveAnswer();
                            });
}

// Only an answer whose token we made for its very source counts: anything
// else on this socket, a bare "PONG" included, proves nothing.
void metaserver::HandleAnswer(endpoint source, const uint8_t* data, size_t size) {
  registry_counters& counters = list_.counters;
  const size_t keyword = sizeof kAnswerKeyword - 1;
  if (size < keyword || memcmp(data, kAnswerKeyword, keyword) != 0) {
    ++counters.pongsUnexpected;
    return;
  }
  std::string token;
  announcement info;
  if (ParseAnswer(data, size, &token, &info) != parse_result::ok) {
    ++counters.answersRefused[static_cast<int>(refusal::malformed)];
    return;
  }
  int64_t now = NowMs();
  int rttMs = 0;
  switch (secret_.Check(token, source, now, &rttMs)) {
    case token_check::valid: list_.Answered(source, info, rttMs, now, WallNow()); return;
    case token_check::bad_token: ++counters.answersRefused[static_cast<int>(refusal::bad_token)]; return;
    case token_check::expired: ++counters.answersRefused[static_cast<int>(refusal::expired)]; return;
  }
}

void metaserver::Due() {
  list_.Tick(NowMs());
  AfterEvent();
}

void metaserver::AfterEvent() {
  if (stopping_) return;  // a build that finishes after the signal only lands
  SendChallenges();
  StartProbes();
  ReportEvents();
  TellListChanged();
  RebuildIfDue();
  Wake();
}

void metaserver::TellListChanged() {
  // Followers and seats look at their server's entry: only a listed or
  // unlisted server, or a new announcement of one, can change what they see.
  if (list_.listVersion == liveHeard_) return;
  liveHeard_ = list_.listVersion;
  live_.ListChanged();
}

void metaserver::RebuildIfDue() {
  int64_t now = NowMs();
  if (pages_.RebuildDueAt() > now) return;
  builder_.Build(pages_.StartRebuild(now, WallNow()),
                 [this](std::shared_ptr<const list_bodies> built) { Installed(std::move(built)); });
}

void metaserver::Installed(std::shared_ptr<const list_bodies> built) {
  std::shared_ptr<const list_bodies> before = pages_.Bodies(NowMs(), WallNow());
  pages_.Install(built);
  // /events shows the listed servers, not their round-trip times: a build
  // that only has new times is not pushed.
  if (built->listVersion != before->listVersion) web_.Push(built->json);
  // A change while it was built makes the next one due.
  AfterEvent();
}

void metaserver::Wake() {
  int64_t at = std::min(list_.NextDueAt(), pages_.RebuildDueAt());
  if (at == wakeAt_) return;  // waiting for that already
  wakeAt_ = at;
  if (at == kNever) {
    wake_.cancel();
    return;
  }
  int64_t now = NowMs();
  wake_.expires_after(std::chrono::milliseconds(at <= now ? 0 : at - now));
  wake_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    wakeAt_ = kNever;
    Due();
  });
}

void metaserver::SendChallenges() {
  std::vector<endpoint> due = list_.TakeChallenges();
  if (due.empty()) return;
  int64_t now = NowMs();
  for (const endpoint& to : due) {
    std::string datagram = ChallengeDatagram(secret_.Token(to, now));
    boost::system::error_code ec;
    // Non-blocking: a full send buffer loses this challenge, and the next one follows.
    pings_.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4(to.ip), to.port), 0, ec);
  }
}

void metaserver::StartProbes() {
  // A probe that cannot start ends at once, which may start a waiting one.
  for (std::vector<endpoint> due = list_.TakeProbes(); !due.empty(); due = list_.TakeProbes())
    for (const endpoint& to : due) StartProbe(to);
}

void metaserver::StartProbe(endpoint to) {
  auto p = std::make_unique<probe>(io_);
  p->to = to;
  p->serial = ++probeSerial_;
  boost::system::error_code ec;
  p->socket.open(udp::v4(), ec);
  if (!ec) p->socket.bind(udp::endpoint(asio::ip::address_v4(config_.listen), 0), ec);
  if (!ec) p->socket.non_blocking(true, ec);
  if (!ec) p->socket.connect(udp::endpoint(asio::ip::address_v4(to.ip), to.port), ec);
  if (!ec) p->socket.send(asio::buffer(kPing, sizeof kPing), 0, ec);
  if (ec) {
    list_.ProbeMissed(to, NowMs());
    return;
  }
  uint64_t key = EndpointKey(to), serial = p->serial;
  p->timer.expires_after(std::chrono::milliseconds(kProbeWaitMs));
  p->timer.async_wait([this, key, serial](const boost::system::error_code& error) {
    if (!error) EndProbe(key, serial, false);
  });
  ReceivePong(*p);
  probes_[key] = std::move(p);
}

void metaserver::ReceivePong(probe& p) {
  uint64_t key = EndpointKey(p.to), serial = p.serial;
  p.socket.async_receive(asio::buffer(p.buffer), [this, key, serial](const boost::system::error_code& ec,
                                                                     std::size_t size) {
    if (ec == asio::error::operation_aborted) return;
    auto it = probes_.find(key);
    if (it == probes_.end() || it->second->serial != serial) return;
    // Refused (nothing listens there) ends the probe at once; the text ends
    // at its zero byte, and only "PONG" answers; anything else waits on.
    bool pong = !ec && strnlen(reinterpret_cast<const char*>(it->second->buffer.data()), size) == 4 &&
                memcmp(it->second->buffer.data(), "PONG", 4) == 0;
    if (ec || pong)
      EndProbe(key, serial, pong);
    else
      ReceivePong(*it->second);
  });
}

void metaserver::EndProbe(uint64_t key, uint64_t serial, bool answered) {
  auto it = probes_.find(key);
  if (it == probes_.end() || it->second->serial != serial) return;
  endpoint to = it->second->to;
  probes_.erase(it);  // closes its socket; its pending handlers see operation_aborted
  if (answered)
    list_.ProbeAnswered(to, NowMs(), WallNow());
  else
    list_.ProbeMissed(to, NowMs());
  AfterEvent();
}

void metaserver::ReportEvents() {
  std::vector<registry_event> events = list_.TakeEvents();
  for (const registry_event& e : events) {
    std::string where = AddressText(e.source.ip) + ":" + std::to_string(e.source.port);
    if (e.kind == registry_event::listed && e.unverified)
      log_.Write("listed: %s \"%s\" (unverified: it answers PING, not the challenge)", where.c_str(),
                 LogText(e.description).c_str());
    else if (e.kind == registry_event::listed)
      log_.Write("listed: %s \"%s\"", where.c_str(), LogText(e.description).c_str());
    else
      log_.Write("unlisted: %s \"%s\" (no %s for %g s)", where.c_str(), LogText(e.description).c_str(),
                 e.unverified ? "PONG" : "valid answer", config_.unlistafter / 1000.0);
  }
  if (!events.empty()) ScheduleSave();
}

void metaserver::ScheduleSave() {
  // One write at most a minute: a change arms the timer unless it is armed.
  if (statePath_.empty() || save_.expiry() > asio::steady_timer::clock_type::now()) return;
  save_.expires_after(kSaveEvery);
  save_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Save(false);
  });
}

void metaserver::Save(bool durable) {
  if (statePath_.empty()) return;
  std::string error;
  // The kept descriptor is the lowest free one once closed: the temporary
  // opens there even when connections took all the others.
  stateReserve_.Release();
  bool saved = SaveState(statePath_, list_, &error, durable);
  stateReserve_.Keep();
  if (!saved) log_.Write("state file not written: %s", error.c_str());
}

void metaserver::Summary() {
  registry_counters& now = list_.counters;
  uint64_t dropped = 0;
  std::string reasons;
  auto add = [&](const char* name, uint64_t before, uint64_t after) {
    if (after == before) return;
    dropped += after - before;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(after - before) + " " + name;
  };
  for (int i = 1; i < kParseResults; ++i)
    add(ParseResultName(static_cast<parse_result>(i)), lastSummary_.parseRejected[i], now.parseRejected[i]);
  for (int i = 0; i < kDropReasons; ++i)
    add(DropReasonName(static_cast<drop_reason>(i)), lastSummary_.dropped[i], now.dropped[i]);
  if (dropped > 0)
    log_.Write("%llu announcement%s dropped in the last minute (%s)", static_cast<unsigned long long>(dropped),
               dropped == 1 ? "" : "s", reasons.c_str());
  dropped = 0;
  reasons.clear();
  for (int i = 0; i < kRefusals; ++i)
    add(RefusalName(static_cast<refusal>(i)), lastSummary_.answersRefused[i], now.answersRefused[i]);
  if (dropped > 0)
    log_.Write("%llu answer%s refused in the last minute (%s)", static_cast<unsigned long long>(dropped),
               dropped == 1 ? "" : "s", reasons.c_str());
  lastSummary_ = now;
  summary_.expires_after(kSummaryEvery);
  summary_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Summary();
  });
}

// Sent from the same loop as all other work, so a handler that hangs also stops these messages,
// and the service manager can notice.
void metaserver::Watchdog() {
  manager_.Send("WATCHDOG=1");
  watchdog_.expires_after(std::chrono::milliseconds(watchdogMs_));
  watchdog_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Watchdog();
  });
}

void metaserver::Shutdown(int signal) {
  log_.Write("stopping on signal %d: %d servers listed", signal, list_.Count(entry_state::listed));
  manager_.Send("STOPPING=1");
  Save(true);
  boost::system::error_code ignored;
  announcements_.close(ignored);
  pings_.close(ignored);
  stopping_ = true;
  probes_.clear();
  wake_.cancel();
  save_.cancel();
  summary_.cancel();
  watchdog_.cancel();
  live_.Stop();
  web_.Stop();
  // The games the followers ended as they stopped are written first.
  if (history_) history_->Stop();
}

}  // namespace meta
