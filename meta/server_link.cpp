/*
 * Runs one connected UDP socket on behalf of an owner. Open connects it and starts a receive that
 * re-arms itself, Handle takes each datagram, and closing the socket ends the loop. PINGs are
 * answered here and reported through Pinged; the rest goes to Heard. Buffer and message are shared
 * by all datagrams, so what the owner is handed lasts only until the next one.
 */
#include "server_link.h"

#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>
#include <utility>

#include "clock.h"

namespace meta {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

const char kNoAnswer[] = "no answer from the server";
const char kUnlisted[] = "this server is no longer listed";

}  // namespace

server_link::server_link(asio::io_context& io, const registry& list, endpoint server, server_link_owner& owner,
                         int drainAtOnce, const char* firstState)
    : list_(list), server_(server), owner_(owner), drainAtOnce_(drainAtOnce), socket_(io) {
  status_.state = firstState;
}

server_link::~server_link() { Close(); }

bool server_link::Open(std::shared_ptr<void> alive) {
  if (socket_.is_open()) return true;
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  // Connected: the kernel drops every datagram that is not from the server.
  if (!ec) socket_.connect(udp::endpoint(asio::ip::address_v4(server_.ip), server_.port), ec);
  // Without this the drain loop in Receive would wait for a further datagram instead of stopping
  // with an error when none is left.
  if (!ec) socket_.non_blocking(true, ec);
  if (ec) {
    Close();
    SetNoAnswer();
    return false;
  }
  Receive(std::move(alive));
  return true;
}

void server_link::Close() {
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

void server_link::Send(const std::string& text) {
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  // The extra byte is the zero that c_str() guarantees: "PONG 7" goes out as 7 bytes.
  socket_.send(asio::buffer(text.c_str(), text.size() + 1), 0, ec);
}

const entry* server_link::Listing() const {
  const entry* e = list_.Find(server_);
  return e != nullptr && e->state == entry_state::listed ? e : nullptr;
}

void server_link::Unlisted() {
  Close();
  SetStatus("unlisted", kUnlisted);
}

void server_link::SetStatus(const std::string& state, const std::string& text) {
  // Unanswered may set the same status again and again; the owner hears of it once.
  if (status_.state == state && status_.text == text) return;
  status_.state = state;
  status_.text = text;
  owner_.Changed();
}

void server_link::SetComputer(const computer_status& computer) {
  if (status_.computer == computer) return;
  status_.computer = computer;
  owner_.Changed();
}

void server_link::SetNoAnswer() { SetStatus("noanswer", kNoAnswer); }

void server_link::Unanswered(int asked) {
  // One request gives 1000, below 2000; the second reaches it and sets the status.
  if (asked * kAskEveryMs >= kNoAnswerMs) SetNoAnswer();
}

void server_link::Receive(std::shared_ptr<void> alive) {
  socket_.async_receive(asio::buffer(buffer_), [this, alive](const boost::system::error_code& ec, std::size_t size) {
    // A completion may already be queued when Close runs, hence the second test. Returning without
    // a new Receive lets go of `alive`.
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec) {
      Handle(size);
      // Take what else has arrived before the picture goes out.
      for (int i = 0; i < drainAtOnce_; ++i) {
        boost::system::error_code more;
        std::size_t got = socket_.receive(asio::buffer(buffer_), 0, more);
        if (more) break;
        Handle(got);
      }
      owner_.Changed();
    }
    // A refused port shows up here as an error; the server may come back.
    Receive(alive);
  });
}

void server_link::Handle(std::size_t size) {
  // Counted before parsing, so unreadable datagrams count too.
  ++seq_;
  heardAt_ = NowMs();
  lastSize_ = size;
  bool parsed = tessarin::ParseServerMessage(buffer_.data(), size, message_) == tessarin::ParseStatus::Ok;
  if (parsed && message_.kind == tessarin::MessageKind::Ping) {
    char pong[32];
    snprintf(pong, sizeof pong, "PONG %d", message_.numbers[0]);
    Send(pong);
    owner_.Pinged(message_, heardAt_);
    return;
  }
  owner_.Heard(parsed, message_, heardAt_);
}

}  // namespace meta
