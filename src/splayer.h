// One of the two player slots: the client's address and nickname while taken,
// and that side of the game (pieces, slots, score), which outlives the client.
#pragma once

#include <SDL_net.h>

class tetrablock;

const int kPieces = 5;
const int kSlots = 5;
const int kNickLength = 20;  // the nickname buffers' capacity, without the zero
// What a client may ask for as a nickname: at most 19 characters, each a
// printable character from '!' to 'z' (no space, so that a nickname is one
// word of a message).
const int kLongestNickname = 19;
const unsigned char kLowestNickCharacter = '!';
const unsigned char kHighestNickCharacter = 'z';

// Copies `nick` into a slot's buffer of kNickLength + 1 bytes; a longer text
// is refused (false) and the buffer left as it was.
bool StoreNick(char* buffer, const char* nick);

class splayer {
 public:
  tetrablock* blocks[kPieces];  // pieces in play; null when unused; owned here
  Sint8 slot[kSlots];           // piece types waiting in the slots, 0 when empty
  int controlling;              // entry of blocks held by the player, or -1
  IPaddress address;
  bool free;
  int movedelay;                // move allowance: +13 per move, -1 per frame
  int shootwait;                // frames until the player may shoot
  int score;
  int lines;
  Uint32 ping;                  // last measured ping time, ms
  int newgame;                  // frames left of a new-game request, 0 for none

  splayer();
  ~splayer();
  splayer(const splayer&) = delete;
  splayer& operator=(const splayer&) = delete;

  // Refuses (false) a nickname longer than 20 characters.
  bool SetNick(const char* nick);
  const char* GetNick() const { return nick; }
  // Stores the selection brought into 0..4 by steps of 5.
  void SetSelection(int selection);
  int GetSelection() const { return selected; }
  // The client's last sign of life (acceptance or a "PONG"), a reading of the
  // tick counter in ms; the ping cycle frees the slot when it is too old.
  void pinged();
  Uint32 lastping() const { return lping; }
  // Destroys the piece in entry i, if any, and empties the entry.
  void DropPiece(int i);

 private:
  Sint8 selected;
  Uint32 lping;
  char nick[kNickLength + 1];
};
