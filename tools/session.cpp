/*
 * Runs the client side of a datagram conversation. Join repeats its request and lets Poll take in
 * the answers until the view shows acceptance or refusal. Poll passes a received datagram to
 * Handle, which parses it, answers a ping and updates the view; the listener is called last, so it
 * sees the new state.
 */
#include "session.h"

#include <cstdio>

namespace tessarin {

void Session::KeepPrintableCopy(const char* data, int length) {
  int out = 0;
  // The 5 bytes held back are one four-character escape and the terminator: with 600 bytes the
  // last pass starts at 594 at most, and an escape there ends at 598.
  for (int i = 0; i < length && data[i] != '\0' && out < static_cast<int>(sizeof raw_) - 5; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 32 && c < 127) {
      raw_[out++] = static_cast<char>(c);
    } else {
      out += std::snprintf(raw_ + out, sizeof raw_ - static_cast<size_t>(out), "\\x%02x", c);
    }
  }
  raw_[out] = '\0';
}

PollResult Session::Poll(int waitMs) {
  int length = socket_.Receive(buffer_, sizeof buffer_, waitMs);
  if (length < 0) return PollResult::Failed;
  if (length == 0) return PollResult::Nothing;
  PollResult result = Handle(length);
  if (listener_ != nullptr) listener_->OnDatagram(*this, result);
  return result;
}

PollResult Session::Handle(int length) {
  // Stamped before parsing, so a malformed datagram still counts as hearing from the server.
  lastHeardMs_ = MonotonicMs();
  KeepPrintableCopy(buffer_, length);
  status_ = ParseServerMessage(buffer_, static_cast<std::size_t>(length), message_);
  if (status_ != ParseStatus::Ok) {
    ++malformed_;
    return PollResult::Malformed;
  }
  if (message_.kind == MessageKind::Ping) {
    // The server drops clients that stop answering; answer before anything else.
    char pong[32];
    std::snprintf(pong, sizeof pong, "PONG %d", message_.numbers[0]);
    socket_.Send(pong);
  }
  view_.Apply(message_, lastHeardMs_);
  return PollResult::Message;
}

// ICMP refusals come back for each request; two seconds of them (two or
// three requests) rule out a datagram lost on the way.
constexpr long long kRefusalsBeforeGivingUpMs = 2000;

bool Session::NothingListening() const {
  long long since = socket_.RefusedSinceMs();
  return since != 0 && MonotonicMs() - since >= kRefusalsBeforeGivingUpMs;
}

bool Session::Join(const char* keyword, const char* nick, int timeoutMs) {
  char request[64];
  std::snprintf(request, sizeof request, "%s %s", keyword, nick);
  long long deadline = MonotonicMs() + timeoutMs;
  long long nextAsk = 0;
  while (MonotonicMs() < deadline && !(stopFlag_ != nullptr && *stopFlag_)) {
    if (MonotonicMs() >= nextAsk) {
      socket_.Send(request);
      nextAsk = MonotonicMs() + 1000;
    }
    if (Poll(50) == PollResult::Failed) return false;
    if (NothingListening()) return false;
    // A refusal left in the view by an earlier try would end this one after its first Poll, so a
    // caller that asks again must reset the view first.
    if (view_.GetPresence() == Presence::Denied) return false;
    if (view_.GetPresence() != Presence::Connecting) return true;
  }
  return false;
}

}  // namespace tessarin
