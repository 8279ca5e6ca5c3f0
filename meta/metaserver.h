// The metaserver process: the announcement port, the PING socket, the timers
// that pace PINGs, save the list and tell the service manager it is alive,
// and the web side, all on one io_context run by one thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <memory>
#include <string>

#include "eventlog.h"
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

 private:
  static constexpr int kTickMs = 25;

  boost::asio::io_context& io_;
  const metaconf& config_;
  eventlog log_;
  notifysocket manager_;
  unsigned watchdogMs_ = 0;
  registry list_;
  web_stats webStats_;
  site pages_;
  web web_;
  live_hub live_;  // browsers that watch or play
  boost::asio::ip::udp::socket announcements_;
  boost::asio::ip::udp::socket pings_;  // PINGs leave from here, never from the announcement port
  boost::asio::ip::udp::endpoint announcementSource_;
  boost::asio::ip::udp::endpoint pongSource_;
  std::array<uint8_t, 65536> announcementBuffer_;
  std::array<uint8_t, 512> pongBuffer_;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer save_;
  boost::asio::steady_timer summary_;
  boost::asio::steady_timer watchdog_;
  boost::asio::signal_set signals_;
  std::string statePath_;
  registry_counters lastSummary_;

  void ReceiveAnnouncement();
  void ReceivePong();
  void Tick();
  void AfterChange();
  void SendPings();
  void ReportEvents();
  void Save();
  void ScheduleSave();
  void Summary();
  void Watchdog();
  void Restore();
  void Shutdown(int signal);
};

}  // namespace meta
