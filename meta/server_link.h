// The UDP side of a live connection: a watched match's follower and a browser
// player's seat each talk to their listed server through one.
//
// The link has a socket of its own, connected to the address the server's
// announcements and PONGs come from (the kernel then drops datagrams from
// anyone else, and the server sees one client per link). It answers the
// server's PINGs before anything else, since the server drops a client that
// stops answering, counts the datagrams, and keeps the state the page shows
// above the game. What the datagrams mean to a follower or a seat is theirs.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "message.h"
#include "picture_stream.h"
#include "registry.h"

namespace meta {

// What a link tells the follower or seat that owns it.
class server_link_owner {
 public:
  virtual ~server_link_owner() = default;
  // A datagram that was not a PING (the link answers those itself);
  // `parsed` is false when the client library could not read it.
  virtual void Heard(bool parsed, const tessarin::ServerMessage& message, long long nowMs) = 0;
  // A PING, answered already: only a recording wants to know.
  virtual void Pinged(const tessarin::ServerMessage&, long long) {}
  // The datagrams that arrived together are handled, or the status changed:
  // the page is due a picture.
  virtual void Changed() = 0;
};

class server_link {
 public:
  // An unanswered request (FOLLOW, CONNECT) is sent again this often, and
  // once the requests have gone unanswered this long the page says so.
  static constexpr int kAskEveryMs = 1000;
  static constexpr int kNoAnswerMs = 2000;

  // `drainAtOnce`: datagrams taken after the one that woke the link, before
  // the owner hears Changed. `firstState` is the status until something
  // happens (set without telling the owner, which is still being built).
  server_link(boost::asio::io_context& io, const registry& list, endpoint server, server_link_owner& owner,
              int drainAtOnce, const char* firstState);
  ~server_link();

  // Opens the socket and starts receiving, unless it is open already; `alive`
  // holds the owner while a datagram is awaited. False, and the status says
  // there is no answer, when no socket could be had.
  bool Open(std::shared_ptr<void> alive);
  // Nothing more is sent or received (the server times the client out).
  void Close();
  bool IsOpen() const { return socket_.is_open(); }
  // The text and its zero byte as one datagram; a full buffer loses it, as
  // UDP may.
  void Send(const std::string& text);

  // The server's entry while it is listed, else nullptr.
  const entry* Listing() const;
  // The server left the list: nothing more goes to it, and the page says so.
  void Unlisted();

  const link_status& Status() const { return status_; }
  // Tells the owner when the state or its text changed.
  void SetStatus(const std::string& state, const std::string& text);
  void SetNoAnswer();
  // `asked` requests, a kAskEveryMs apart, have had no answer yet.
  void Unanswered(int asked);
  void SetSeat(int seat) { status_.seat = seat; }
  // A seat's computer opponent; tells the owner when it changed.
  void SetComputer(const computer_status& computer);
  uint64_t Seq() const { return seq_; }      // datagrams received from the server
  long long HeardAt() const { return heardAt_; }  // when the last one came
  // The bytes of the datagram being handled (what a recording keeps).
  const char* LastBytes() const { return buffer_.data(); }
  std::size_t LastSize() const { return lastSize_; }

 private:
  const registry& list_;
  endpoint server_;
  server_link_owner& owner_;
  int drainAtOnce_;
  boost::asio::ip::udp::socket socket_;
  std::array<char, 2048> buffer_;
  tessarin::ServerMessage message_;
  link_status status_;
  uint64_t seq_ = 0;
  std::size_t lastSize_ = 0;
  long long heardAt_ = 0;

  void Receive(std::shared_ptr<void> alive);
  void Handle(std::size_t size);
};

}  // namespace meta
