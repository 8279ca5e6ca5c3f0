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
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "browser_command.h"
#include "frame_coalescer.h"
#include "game_view.h"
#include "live_link.h"
#include "move_queue.h"
#include "picture_stream.h"
#include "registry.h"

namespace meta {

class live_hub;

class browser_player : public live_source, public std::enable_shared_from_this<browser_player> {
 public:
  static constexpr int kCommandsPerSecond = 30;
  static constexpr int kFrameMs = 10;
  static constexpr int kNoAnswerMs = 2000;
  static constexpr int kAskEveryMs = 1000;
  static constexpr int kAskTries = 5;

  browser_player(boost::asio::io_context& io, live_hub& hub, endpoint source, uint32_t client);
  ~browser_player() override;

  void Start() {}
  void Stop();
  void ListChanged();

  void Attach(live_link* link) override;
  void Detach(live_link* link) override;
  std::shared_ptr<const std::string> FullPicture() override { return pictures_.Full(); }
  void Received(live_link* link, const std::string& text) override;

 private:
  boost::asio::io_context& io_;
  live_hub& hub_;
  endpoint source_;
  uint32_t client_;
  boost::asio::ip::udp::socket socket_;
  frame_coalescer coalescer_;
  boost::asio::steady_timer ask_;
  boost::asio::steady_timer pace_;
  std::array<char, 2048> buffer_;
  tessarin::GameView view_;
  tessarin::ServerMessage message_;
  tessarin::move_queue moves_;
  picture_stream pictures_;
  link_status status_;
  live_link* link_ = nullptr;
  std::string nick_;
  uint64_t seq_ = 0;
  int asked_ = 0;
  bool paceArmed_ = false;
  bool stopped_ = false;
  // Command allowance, in thousandths of a command.
  long long allowance_ = kCommandsPerSecond * 1000LL;
  long long allowanceAt_ = 0;

  bool TakeAllowance(long long nowMs);
  void Join(const std::string& nick);
  void Ask();
  void Receive();
  void Handle(std::size_t size);
  void Command(const std::string& keyword);
  void Pace();
  void Send(const std::string& text);
  void SetStatus(const std::string& state, const std::string& text);
  void Changed();
};

}  // namespace meta
