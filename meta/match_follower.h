// One watched match, followed once for all its browsers.
//
// The first viewer makes the follower send "FOLLOW <nick>" from a UDP socket
// of its own to the listed server (nickname `watchnick`, then web2, web3, ...
// while the server answers "Nickname in use!"), answer the server's PINGs and
// keep the game's picture with the client library's model. Every viewer gets
// the whole picture when it arrives, then the changes, at most one message per
// 10 ms frame. When the last viewer has been gone for `watchlinger` seconds
// the follower stops answering, and the server times it out.
//
// A follow takes one of the site's `maxfollowed` places, so it must earn it:
// a server that has not let the follower in with the match's picture
// (CONNECTIONACCEPTED, then who plays and the board) within kLetInMs is
// given up, and its viewers are told so in plain words. A server that
// answers with a refusal of its own ("Not enough players to follow!") has
// spoken: that follow waits for the list to say something new, as before.
//
// The pages are told the server's description as listed and how many watch
// the match through this site (at most once a second, so that viewers coming
// and going do not make a message each). A server that goes quiet is asked
// again (it may have restarted and forgotten us) while the page keeps its
// picture and says the server is not answering; 12 s without a datagram end
// the follow (link_watch.h). The server's "Join: web" that greets the
// follower is the site's own business and is left out of the chat.
//
// Each viewer comes through a match_viewer, which counts the viewer's
// address from its admission on (while the WebSocket is still being opened)
// until the connection lets go: the hub reads whose follows these are.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "frame_coalescer.h"
#include "game_recorder.h"
#include "game_view.h"
#include "link_watch.h"
#include "live_link.h"
#include "metaconf.h"
#include "picture_stream.h"
#include "registry.h"
#include "server_link.h"

namespace meta {

// How far a follow has come, as the hub weighs it when the places are full.
enum class follow_stage {
  waiting,  // asked, and not yet let in with the match's picture
  showing,  // let in, the page shows the match (quiet or not)
  idle,     // refused by the server, unanswered or unlisted: shows no match
};

// Why a follower stopped by itself.
enum class follow_end {
  unwatched,  // no viewer for `watchlinger` seconds
  not_let_in, // the server did not let it in with the picture within kLetInMs
  lost,       // the server stopped answering (link_watch.h)
};

class match_follower : public live_source,
                       public server_link_owner,
                       public std::enable_shared_from_this<match_follower> {
 public:
  static constexpr int kMaxNickTries = 10;     // web .. web10: a server has ten follower slots
  static constexpr int kAskTries = 10;         // then wait for the list to say something new
  static constexpr int kSilenceMs = 5000;      // a followed server that says nothing has dropped us
  // A real server sends CONNECTIONACCEPTED and the whole state at once; one
  // that has not within this time (from the first FOLLOW) never will.
  static constexpr int kLetInMs = 5000;
  static constexpr int kViewersEveryMs = 1000;  // the viewer count goes out at most this often

  // `gone` runs when the follower has stopped by itself.
  match_follower(boost::asio::io_context& io, const metaconf& config, const registry& list, endpoint source,
                 const announcement& listed, std::function<void(match_follower*, follow_end)> gone);

  void Start();
  void Stop();
  // Stops, and tells every viewer (and any that still arrives) `farewell`
  // before closing it.
  void Drop(std::shared_ptr<const std::string> farewell);
  // The list changed: stop asking a server that left it, ask again a refused
  // one whose entry says something new.
  void ListChanged();
  int Viewers() const { return static_cast<int>(viewers_.size()); }
  // No viewer is connected or on its way.
  bool Lingering() const { return holders_.empty() && viewers_.empty(); }
  follow_stage Stage() const;
  long long StartedMs() const { return startedMs_; }
  const tessarin::GameView& View() const { return view_; }

  // The addresses of the viewers admitted and not yet gone (match_viewer).
  void Hold(uint32_t client);
  void Release(uint32_t client);
  // Every viewer is from `client`.
  bool HeldAloneBy(uint32_t client) const { return holders_.size() == 1 && holders_.begin()->first == client; }
  // Viewers from more than one address.
  bool Shared() const { return holders_.size() > 1; }
  // The one address all viewers are from; 0 when none or several.
  uint32_t SoleHolder() const { return holders_.size() == 1 ? holders_.begin()->first : 0; }

  void Attach(live_link* link) override;
  void Detach(live_link* link) override;
  std::shared_ptr<const std::string> FullPicture() override;
  void Received(live_link*, const std::string&) override {}  // viewers send nothing

  void Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) override;
  void Pinged(const tessarin::ServerMessage& message, long long nowMs) override;
  void Changed() override;

  // The games it follows are recorded (game_recorder.h): each one that ends
  // goes to `recorded`, with the chat when `chat`; `address` is the
  // server's as the list shows it. Set before Start.
  void Record(const std::string& address, std::function<void(game_record&&)> recorded, bool chat);
  // Followed for its recording even while nobody watches: it lingers only
  // once no longer kept.
  void SetKept(bool kept);
  bool Kept() const { return kept_; }
  // Followed only for its recording: it takes none of the viewers' places.
  bool RecordingOnly() const { return kept_ && Lingering(); }
  // The server's words when it refused the follow; "" otherwise.
  std::string Refusal() const;
  // A game of this match was kept: the viewers' status says so.
  void ShowKept(const kept_game& game);

 private:
  const metaconf& config_;
  std::function<void(match_follower*, follow_end)> gone_;
  announcement listed_;  // what the list said about the server when we last asked
  server_link server_;
  link_watch watch_;
  frame_coalescer coalescer_;
  boost::asio::steady_timer ask_;
  boost::asio::steady_timer viewersLater_;
  boost::asio::steady_timer linger_;
  boost::asio::steady_timer letIn_;
  tessarin::GameView view_;
  picture_stream pictures_;
  std::set<live_link*> viewers_;
  std::map<uint32_t, int> holders_;  // viewers by address
  std::shared_ptr<const std::string> farewell_;  // once dropped
  long long startedMs_ = 0;
  std::string description_;    // the server's, as listed
  int shownViewers_ = 0;       // the count the pages were last told
  long long viewersShownAt_ = -kViewersEveryMs;
  bool viewersArmed_ = false;
  bool rejoining_ = false;     // asking again a server gone quiet, keeping its picture
  bool waiting_ = false;       // for the server to let us in with the picture
  uint64_t heard_ = 0;         // datagrams that were not PINGs, since the last FOLLOW
  int nickTry_ = 0;
  int asked_ = 0;
  bool stopped_ = false;
  bool kept_ = false;
  std::unique_ptr<game_recorder> recorder_;
  kept_game lastKept_;

  std::string Nick() const;
  // Hands the datagram being handled to the recording, once the view has it.
  void Tell(const tessarin::ServerMessage& message, long long nowMs);
  // The link's status with what the follow adds to it.
  link_status Shown() const;
  void LinkChanged();
  // A viewer came or went: the count goes out now, or once a second is up.
  void CountViewers();
  void ShowViewers();
  void Ask();
  void AskLater();
  // Sends the changes to every viewer but `skip`; with no viewer it builds
  // no picture at all.
  void Flush(live_link* skip = nullptr);
  void LingerIfAlone();
  void AwaitLetIn();
};

// One browser's connection to a followed match: what the hub hands the web
// side. It counts the browser's address among the match's holders from its
// admission until the connection lets it go, and passes the rest on.
class match_viewer : public live_source {
 public:
  match_viewer(std::shared_ptr<match_follower> match, uint32_t client);
  ~match_viewer() override;
  match_viewer(const match_viewer&) = delete;
  match_viewer& operator=(const match_viewer&) = delete;

  void Attach(live_link* link) override { match_->Attach(link); }
  void Detach(live_link* link) override { match_->Detach(link); }
  std::shared_ptr<const std::string> FullPicture() override { return match_->FullPicture(); }
  void Received(live_link*, const std::string&) override {}  // viewers send nothing

 private:
  std::shared_ptr<match_follower> match_;
  uint32_t client_;
};

}  // namespace meta
