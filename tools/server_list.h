// Finding a game: the list of live servers that a metaserver serves as
// /servers.json, fetched over HTTP, read, filtered for the tool that asks,
// and offered to the player to choose from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool_options.h"

namespace tessarin {

struct ListedServer {
  std::string address;      // IPv4 address to use
  int port = 0;
  bool local = false;       // listed from the metaserver's own host, without a public address
  std::string description;  // the operator's text, untrusted: shown through PrintableListText
  std::string version;
  bool dedicated = true;
  bool lightning = false;
  int gametime = -1;        // minutes; -1: not set
  int players = 0;          // 0..2
  bool followers = false;   // spectators allowed
  int rttMs = -1;           // the metaserver's round trip to it; -1 unknown
};

enum class ListPurpose { Play, Watch };

// The metaserver's address from --list's HOST[:PORT] ("" for
// localhost:8855); false with a reason for a malformed one.
bool ParseMetaserverAddress(const std::string& text, std::string& host, int& port, std::string& error);

// GET http://host:port`target` within `timeoutMs` (Ctrl-C cuts it short),
// a body of at most `largestBody` bytes. `loopback` says whether the peer is
// on this host. False, with a reason, on anything but a 200.
bool FetchHttp(const std::string& host, int port, const std::string& target, int timeoutMs,
               std::uint64_t largestBody, std::string& body, bool& loopback, std::string& error);

// GET http://host:port/servers.json within `timeoutMs` (Ctrl-C cuts it
// short). `loopback` says whether the metaserver is on this host.
bool FetchServerList(const std::string& host, int port, int timeoutMs, std::string& body, bool& loopback,
                     std::string& error);

// Reads the JSON body; entries with missing or wrongly typed fields are
// skipped, a body that is not the list is an error.
bool ParseServerList(const std::string& body, std::vector<ListedServer>& servers, std::string& error);

// What a tool may offer: entries marked local only when the metaserver runs
// on this host (their address is then this host); for watching, only
// servers that take spectators.
std::vector<ListedServer> ServersFor(const std::vector<ListedServer>& servers, ListPurpose purpose, bool loopback);

// Text from the list made safe for a terminal: control bytes become '?',
// and without a UTF-8 locale every byte beyond ASCII too.
std::string PrintableListText(const std::string& text, bool utf8);

// One line about a server, its state before the operator's text:
// "203.0.113.5:8550  1/2 players, 1 player waiting  Friday league (5 min,
// lightning, spectators, 3 ms)". The states: for playing "empty", "1 player
// waiting", "both seats taken"; for watching "match on", "fewer than two
// players" (spectators are let in once two play).
std::string DescribeServer(const ListedServer& server, ListPurpose purpose, bool utf8);

// The short state of a server for a purpose, as DescribeServer gives it.
const char* ServerState(const ListedServer& server, ListPurpose purpose);

// The order a tool offers: for playing, servers where one player waits,
// then empty ones, then full ones; for watching, matches on first. Stable.
void SortForPurpose(std::vector<ListedServer>& servers, ListPurpose purpose);

// The first entry that can be used for the purpose (a free seat; a match to
// watch), 0 when none can.
int FirstUsable(const std::vector<ListedServer>& servers, ListPurpose purpose);

// --list: fetches the list, offers it (arrow keys and Enter in a terminal;
// as text and exit otherwise) and puts the chosen server into `options`.
// Returns -1 to go on and join, or the exit status to end with.
int ChooseServer(ToolOptions& options, ListPurpose purpose, const char* tool);

}  // namespace tessarin
