// The metaserver process: the announcement port, the challenge socket, the
// timers that pace challenges, save the list and tell the service manager it is alive,
// and the web side, all on one io_context run by one thread; only the list's
// bodies are built on a thread of their own (list_builder.h).
//
// There is no fixed tick: after every event (an announcement, an answer, a due
// time, a finished build) the loop looks at the registry's next duty and the
// next rebuild of the list's bodies, and sleeps until the nearer one. It is
// also the one place that compares the list's versions: the live side hears
// when the listed servers changed, and /events gets a new list when a build
// that shows such a change is installed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "challenge.h"
#include "descriptors.h"
#include "eventlog.h"
#include "list_builder.h"
#include "game_store.h"
#include "history_site.h"
#include "live_hub.h"
#include "metaconf.h"
#include "notifysocket.h"
#include "registry.h"
#include "site.h"
#include "web.h"

namespace meta {

class metaserver {
 public:
  metaserver(boost::asio::io_context& io, const metaconf& config);
  // Binds the UDP ports and the web side; false with a message on failure.
  bool Open(std::string* error);
  // Restores the saved list, starts receiving and the timers, and tells the
  // service manager it is ready. Runs until SIGTERM or SIGINT.
  void Start();
  int UdpPort() const;
  int HttpPort() const;
  // What the start-up says of the history: where it is kept, or why not.
  std::string HistoryLine() const;

 private:
  boost::asio::io_context& io_;
  const metaconf& config_;
  eventlog log_;
  notifysocket manager_;
  unsigned watchdogMs_ = 0;
  registry list_;
  challenge_secret secret_;  // the tokens' key, made when the sockets open
  web_stats webStats_;
  // The games kept (game_store.h), before the web and live sides that use
  // it, so that it outlasts them: the followers' last games reach it as the
  // live side stops. Null when no history is kept.
  std::unique_ptr<game_store> history_;
  std::unique_ptr<history_site> historySite_;
  std::string historyProblem_;  // why no history is kept, when one was asked for
  site pages_;
  web web_;
  live_hub live_;  // browsers that watch or play
  boost::asio::ip::udp::socket announcements_;
  // Challenges leave from here, never from the announcement port, and the
  // answers come back here.
  boost::asio::ip::udp::socket pings_;
  boost::asio::ip::udp::endpoint announcementSource_;
  boost::asio::ip::udp::endpoint answerSource_;
  std::array<uint8_t, 65536> announcementBuffer_;
  std::array<uint8_t, 512> answerBuffer_;
  // With `unverified`: one socket per probe PING, connected to the server,
  // on a port of the system's choice, so that only the server's own
  // address and port can answer it (registry.h).
  struct probe {
    explicit probe(boost::asio::io_context& io) : socket(io), timer(io) {}
    boost::asio::ip::udp::socket socket;
    boost::asio::steady_timer timer;  // kProbeWaitMs for its PONG
    endpoint to;
    uint64_t serial = 0;  // tells a late handler of an ended probe from the next probe's
    std::array<uint8_t, 64> buffer;
  };
  std::unordered_map<uint64_t, std::unique_ptr<probe>> probes_;
  uint64_t probeSerial_ = 0;
  boost::asio::steady_timer wake_;  // the nearest of the registry's next duty and the next rebuild
  int64_t wakeAt_ = kNever;         // what wake_ waits for
  uint64_t liveHeard_ = 0;          // the listVersion the live side last heard of
  bool stopping_ = false;
  boost::asio::steady_timer save_;
  boost::asio::steady_timer summary_;
  boost::asio::steady_timer watchdog_;
  boost::asio::signal_set signals_;
  std::string statePath_;
  // Let go for the state file's temporary alone, so that the list is saved
  // at stop even when connections took every other descriptor.
  kept_descriptor stateReserve_;
  registry_counters lastSummary_;
  list_builder builder_;  // last: its thread is joined before the rest goes

  void ReceiveAnnouncement();
  void ReceiveAnswer();
  void HandleAnswer(endpoint source, const uint8_t* data, size_t size);
  void Due();
  void AfterEvent();
  void TellListChanged();
  void RebuildIfDue();
  void Installed(std::shared_ptr<const list_bodies> built);
  void Wake();
  void SendChallenges();
  void StartProbes();
  void StartProbe(endpoint to);
  void ReceivePong(probe& p);
  void EndProbe(uint64_t key, uint64_t serial, bool answered);
  void ReportEvents();
  // `durable` at stop: the file is on the disk before the process ends.
  void Save(bool durable);
  void ScheduleSave();
  void Summary();
  void Watchdog();
  void Restore();
  void CheckStateFile();
  void Shutdown(int signal);
  void OpenHistory();
  std::string HistoryMetrics() const;
};

}  // namespace meta
