// Every datagram the server sends, as the tests see them: the test build wraps
// the networking library's send at link time, so that a test can read the
// order of sends across clients (which no single socket shows) and can hand
// the server datagrams from addresses outside this machine without anything
// leaving it.
#pragma once

#include <SDL_net.h>

#include <string>
#include <vector>

struct sentdatagram {
  IPaddress to;
  std::string bytes;  // as sent, zero byte included
  std::string Text() const { return bytes.empty() ? bytes : bytes.substr(0, bytes.size() - 1); }
  bool SentTo(const IPaddress& a) const { return to.host == a.host && to.port == a.port; }
};

namespace sendcapture {

// Starts recording (and forgets what was recorded before). With `deliver`
// false, recorded datagrams are not sent at all.
void Start(bool deliver = true);
void Stop();
// Recording, and keeping what it records from leaving the machine.
bool Holding();
const std::vector<sentdatagram>& Sent();
// The texts sent to `to`, in order.
std::vector<std::string> TextsTo(const IPaddress& to);

}  // namespace sendcapture
