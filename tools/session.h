// One client's conversation with a server: joins (as player or spectator),
// answers every PING at once, parses what arrives and keeps the GameView.
#pragma once

#include <csignal>

#include "game_view.h"
#include "message.h"
#include "udp_client.h"

namespace tessarin {

enum class PollResult {
  Nothing,    // no datagram within the wait
  Message,    // a parsed message, already applied to the view
  Malformed,  // a datagram the parser refused; see LastStatus() and RawText()
  Failed,     // the socket failed
};

class Session;

// Told about every datagram a Session handles, parsed or not.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void OnDatagram(Session& session, PollResult result) = 0;
};

class Session {
 public:
  void SetListener(SessionListener* listener) { listener_ = listener; }
  // A flag that a signal handler sets to cut a Join short (Ctrl-C while the
  // server keeps us waiting).
  void SetStopFlag(const volatile std::sig_atomic_t* flag) { stopFlag_ = flag; }

  bool Open(const char* host, int port) { return socket_.Open(host, port); }
  const char* Error() const { return socket_.Error(); }

  // Sends "CONNECT nick" or "FOLLOW nick" and keeps asking once a second
  // until the server accepts or refuses, `timeoutMs` passes, the stop flag
  // is raised, or the port has refused our datagrams for two seconds (see
  // NothingListening()). Every message received meanwhile is applied to the
  // view. Returns true on acceptance.
  bool Join(const char* keyword, const char* nick, int timeoutMs);

  // Waits up to `waitMs` for one datagram and handles it.
  PollResult Poll(int waitMs);

  bool Send(const char* text) { return socket_.Send(text); }
  // The server's host reported its port closed for two seconds and more,
  // with no datagram in between: nothing listens there.
  bool NothingListening() const;

  GameView& View() { return view_; }
  const ServerMessage& LastMessage() const { return message_; }
  ParseStatus LastStatus() const { return status_; }
  // The received text of the last datagram, made printable (bounded).
  const char* RawText() const { return raw_; }
  long long LastHeardMs() const { return lastHeardMs_; }
  int MalformedCount() const { return malformed_; }

 private:
  void KeepPrintableCopy(const char* data, int length);

  PollResult Handle(int length);

  SessionListener* listener_ = nullptr;
  const volatile std::sig_atomic_t* stopFlag_ = nullptr;
  UdpClient socket_;
  GameView view_;
  ServerMessage message_;
  ParseStatus status_ = ParseStatus::Ok;
  char buffer_[2048];
  char raw_[600] = {0};
  long long lastHeardMs_ = 0;
  int malformed_ = 0;
};

}  // namespace tessarin
