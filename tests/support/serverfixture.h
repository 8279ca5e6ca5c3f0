// A real server on 127.0.0.1 (port chosen by the system) with a frozen clock,
// driven step by step: datagrams through its real socket, frames run directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "freeportserver.h"
#include "server.h"
#include "udpclient.h"

// Where the frozen clock starts, unless a test chooses otherwise.
const Uint32 kStartTicks = 1000000;

// Starts the timer and networking libraries once per test process.
void StartLibraries();

// The time-out of every wait the server's passes made, in order.
extern std::vector<Uint32> recordedWaits;

class serverfixture : public ::testing::Test {
 protected:
  std::unique_ptr<server> s;
  int port = 0;

  void TearDown() override;

  // Loads `configText` as a configuration file, opens port 0 and begins.
  void StartServer(const std::string& configText = "", Uint32 startTicks = kStartTicks);
  // Sends a datagram to the server and lets it handle exactly that datagram.
  void Deliver(const udpclient& from, const std::string& text);
  // Any test socket will do, whatever loopback address it is bound to.
  void DeliverRaw(const udpsocket& from, const std::string& bytes);
  // Runs n simulation frames directly.
  void Frames(int n);
  // Takes a slot for a client without the connection handshake: marks it
  // taken and binds the client's address to the slot's channel.
  void SeatPlayer(int p, const udpclient& client, const char* nick);
  void SeatFollower(int j, const udpclient& client, const char* nick);
  // Replaces entry `entry` of player p's pieces with a piece not yet shot.
  tetrablock* Put(int p, int entry, int type, int x, int y, int angle);
  // Fills player p's five slots and selects one.
  void SetSlots(int p, const std::vector<int>& types, int selected);
  // Players 0 and 1 as "alice" and "bob", follower 0 as "fred", all seated.
  void SeatEveryone(const udpclient (&players)[2], const udpclient& follower);
  // Connects through the protocol; both players and then followers.
  void ConnectPlayers(const udpclient& a, const udpclient& b);
};

// The texts a client got, for readable failure messages.
std::string Join(const std::vector<std::string>& texts);
