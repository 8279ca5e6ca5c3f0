// The server's settings: defaults, and the key=value file read once at start-up.
#pragma once

#include <SDL.h>
#include <cstdio>

class servconf {
 public:
  char infoline[50];       // description shown by the metaserver, at most 49 characters
  int gametime;            // minutes per game
  int port;                // UDP port
  Sint8 contactmetaserver; // 1: announce the server to the metaserver
  int timeout;             // ms of silence after which a client is dropped
  int newblocktime;        // frames between slot refills
  int noshoottime;         // frames without a shot before the clock runs faster
  int noshootboost;        // frames of game time per frame while it runs faster
  int droptime;            // frames per row of a shot piece
  int shootwait;           // frames between two shots of one player (key "shoottime")
  Uint32 pingtimerate;     // "PINGTIME" every pingtimerate + 1 frames
  Uint32 timeupdaterate;   // "TIMELEFT" every timeupdaterate + 1 frames
  Sint8 lightning;         // 1: full rows push the board towards the opponent
  Sint8 dedicated;         // announced to the metaserver only
  Sint8 followers;         // 1: spectators may join and are sent the game

  servconf();
  ~servconf();
  void reset();
  // Equal ignoring the case of ASCII letters.
  static bool same(const char* a, const char* b);
  // Reads the file; on any fault prints its line and ends the process (3 or 4).
  void load(const char* filename);
  // The same reading, but a fault is printed to `out` and returned as the exit
  // status it would end the process with; 0 when the whole file was accepted.
  int read(const char* filename, FILE* out);

 private:
  static int ApplyLineOf(void* config, const char* line, const char* filename, int number, FILE* out);
  int ApplyLine(const char* line, const char* filename, int number, FILE* out);
};
