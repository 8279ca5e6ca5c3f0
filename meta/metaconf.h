// The metaserver's settings: defaults, and the key=value file read once at
// start-up by the same rules as the game server's file (src/conffile.h):
// keys ignore case and spaces, '#' starts a comment line, at most 198
// characters a line, and the same messages and exit statuses (3 for a fault
// in the file, 4 when it cannot be opened).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace meta {

struct metaconf {
  int port = 8855;             // UDP: announcements
  int httpport = 8855;         // TCP: the web side
  uint32_t listen = 0;         // address both bind to, host order; 0: every address
  uint32_t publicaddress = 0;  // listed for servers announcing from 127.0.0.0/8; 0: none
  std::vector<uint32_t> metricsfrom;  // besides loopback, may read /metrics
  int pinginterval = 2000;     // ms between challenges to a listed server
  int unlistafter = 30000;     // ms without a valid answer before a server leaves the list
  int maxentries = 10000;
  int entriesperaddress = 256;
  int maxunconfirmed = 1000;      // hints waiting for a challenge, all together
  int unconfirmedpingrate = 100;  // challenges a second to servers not yet listed, all together
  int announcerate = 5;           // announcements a second per source address and port
  int unverified = 0;             // 1: also list servers that answer PING but not challenges
  int maxconnections = 2000;
  int connectionsperaddress = 16;
  int connectionsperprefix = 64;  // connections from one /24, all its addresses together
  int maxheader = 8192;           // bytes of request header; beyond: 431
  int requesttimeout = 10;        // seconds to finish a request once it started
  int idletimeout = 60;           // seconds a kept-alive connection may wait
  std::string statefile;          // empty: $STATE_DIRECTORY/servers.state, or none
  // Watching and playing in a browser (meta/live_hub.h).
  std::string watchnick = "web";  // the follower's nickname; web2, web3, ... when in use
  int watchlinger = 30;           // seconds a match is still followed after its last viewer left
  int maxviewers = 2000;          // viewers of one match
  int maxfollowed = 20;           // matches followed at once
  int webplay = 1;                // browser players allowed
  int seatsperaddress = 2;        // browser players from one address
  int maxseats = 200;             // browser players, all together
  int followsperaddress = 4;      // matches kept followed for the viewers of one address alone
  std::vector<std::string> origins;  // other pages allowed to open the live streams
  uint32_t trustedproxy = 0;      // a reverse proxy whose X-Forwarded-For names the client; 0: none
  // The name the site is reached by; a live stream's Host must name it. Empty:
  // the Host must be an IP address, localhost or publicaddress.
  std::string sitename;
  // The computer as a browser player's opponent (meta/browser_bot.h): bots in
  // all, and the game servers besides this host's own where one may sit
  // (`botservers=`: addresses, or all).
  int maxbots = 20;
  std::vector<uint32_t> botservers;
  bool botserversall = false;
  // The games kept (meta/game_store.h): the database file (empty: one in
  // $STATE_DIRECTORY, else no history), what is recorded besides the matches
  // this site follows for its own reasons, and for how long games are kept.
  std::string historyfile;
  int recordall = 0;              // 1: every listed match with two players that takes spectators
  int maxrecorded = 50;           // recordings at once, outside maxfollowed
  std::vector<uint32_t> norecord;  // servers never recorded, by address
  int recordchat = 0;             // 1: the chat is kept in the recordings
  int historydays = 90;
  int historygames = 100000;

  // Reads the file; 0 when it was accepted, else the exit status (3 or 4)
  // after printing the fault's message to `out`.
  int Read(const char* filename, FILE* out);
  // The state file to use: the setting, else one in $STATE_DIRECTORY, else "".
  std::string StatePath() const;
  // The history database to use: the setting, else one in $STATE_DIRECTORY, else "".
  std::string HistoryPath() const;

 private:
  static int ApplyLineOf(void* config, const char* line, const char* filename, int number, FILE* out);
  int ApplyLine(const char* line, const char* filename, int number, FILE* out);
};

}  // namespace meta
