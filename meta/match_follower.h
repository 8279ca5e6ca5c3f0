// One watched match, followed once for all its browsers.
//
// The first viewer makes the follower send "FOLLOW <nick>" from a UDP socket
// of its own to the listed server (nickname `watchnick`, then web2, web3, ...
// while the server answers "Nickname in use!"), answer the server's PINGs and
// keep the game's picture with the client library's model. Every viewer gets
// the whole picture when it arrives, then the changes, at most one message per
// 10 ms frame. When the last viewer has been gone for `watchlinger` seconds
// the follower stops answering, and the server times it out.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <set>
#include <string>

#include "frame_coalescer.h"
#include "game_view.h"
#include "live_link.h"
#include "picture_stream.h"
#include "registry.h"

namespace meta {

class live_hub;

class match_follower : public live_source, public std::enable_shared_from_this<match_follower> {
 public:
  static constexpr int kMaxNickTries = 10;     // web .. web10: a server has ten follower slots
  static constexpr int kAskEveryMs = 1000;     // FOLLOW again while unanswered
  static constexpr int kNoAnswerMs = 2000;     // then the page says so
  static constexpr int kAskTries = 10;         // then wait for the list to say something new
  static constexpr int kSilenceMs = 5000;      // a followed server that says nothing has dropped us

  match_follower(boost::asio::io_context& io, live_hub& hub, endpoint source, const announcement& listed);
  ~match_follower() override;

  void Start();
  void Stop();
  // The server's list entry now (nullptr: no longer listed).
  void ListChanged(const entry* now);
  int Viewers() const { return static_cast<int>(viewers_.size()); }
  bool Lingering() const { return viewers_.empty(); }
  const tessarin::GameView& View() const { return view_; }

  void Attach(live_link* link) override;
  void Detach(live_link* link) override;
  std::shared_ptr<const std::string> FullPicture() override;
  void Received(live_link*, const std::string&) override {}  // viewers send nothing

 private:
  boost::asio::io_context& io_;
  live_hub& hub_;
  endpoint source_;
  announcement listed_;  // what the list said about the server when we last asked
  boost::asio::ip::udp::socket socket_;
  frame_coalescer coalescer_;
  boost::asio::steady_timer ask_;
  boost::asio::steady_timer linger_;
  std::array<char, 2048> buffer_;
  tessarin::GameView view_;
  tessarin::ServerMessage message_;
  picture_stream pictures_;
  link_status status_;
  std::set<live_link*> viewers_;
  uint64_t seq_ = 0;           // datagrams received from the server
  uint64_t heard_ = 0;         // of those, the ones that were not PINGs, since the last FOLLOW
  int nickTry_ = 0;
  int asked_ = 0;
  long long askedAt_ = 0;
  long long heardAt_ = 0;
  bool stopped_ = false;

  std::string Nick() const;
  bool OpenSocket();
  void CloseSocket();
  void Ask();
  void AskLater();
  void Receive();
  void Handle(std::size_t size);
  void SetStatus(const std::string& state, const std::string& text);
  void Changed();
  void Flush();
  void LingerIfAlone();
  void Send(const char* text);
};

}  // namespace meta
