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

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "frame_coalescer.h"
#include "game_view.h"
#include "live_link.h"
#include "metaconf.h"
#include "picture_stream.h"
#include "registry.h"
#include "server_link.h"

namespace meta {

class match_follower : public live_source,
                       public server_link_owner,
                       public std::enable_shared_from_this<match_follower> {
 public:
  static constexpr int kMaxNickTries = 10;     // web .. web10: a server has ten follower slots
  static constexpr int kAskTries = 10;         // then wait for the list to say something new
  static constexpr int kSilenceMs = 5000;      // a followed server that says nothing has dropped us

  // `gone` runs when the follower has stopped by itself (no viewer for
  // `watchlinger` seconds).
  match_follower(boost::asio::io_context& io, const metaconf& config, const registry& list, endpoint source,
                 const announcement& listed, std::function<void(match_follower*)> gone);

  void Start();
  void Stop();
  // The list changed: stop asking a server that left it, ask again a refused
  // one whose entry says something new.
  void ListChanged();
  int Viewers() const { return static_cast<int>(viewers_.size()); }
  bool Lingering() const { return viewers_.empty(); }
  const tessarin::GameView& View() const { return view_; }

  void Attach(live_link* link) override;
  void Detach(live_link* link) override;
  std::shared_ptr<const std::string> FullPicture() override;
  void Received(live_link*, const std::string&) override {}  // viewers send nothing

  void Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) override;
  void Changed() override;

 private:
  const metaconf& config_;
  std::function<void(match_follower*)> gone_;
  announcement listed_;  // what the list said about the server when we last asked
  server_link server_;
  frame_coalescer coalescer_;
  boost::asio::steady_timer ask_;
  boost::asio::steady_timer linger_;
  tessarin::GameView view_;
  picture_stream pictures_;
  std::set<live_link*> viewers_;
  uint64_t heard_ = 0;         // datagrams that were not PINGs, since the last FOLLOW
  int nickTry_ = 0;
  int asked_ = 0;
  bool stopped_ = false;

  std::string Nick() const;
  void Ask();
  void AskLater();
  void Flush();
  void LingerIfAlone();
};

}  // namespace meta
