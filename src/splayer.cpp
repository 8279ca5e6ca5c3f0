/*
 * Sets up a player's empty state and owns the pieces in blocks: DropPiece frees one entry, and the
 * destructor runs it over them all.
 */
#include "splayer.h"

#include <cstring>

#include "tetrablock.h"
#include "ticks.h"

splayer::splayer()
    : controlling(0), free(true), movedelay(0), shootwait(-1), score(0), lines(0), ping(9999),
      newgame(0), selected(0), lping(0) {
  for (tetrablock*& piece : blocks) piece = nullptr;
  memset(slot, 0, sizeof slot);
  memset(&address, 0, sizeof address);
  nick[0] = '\0';
}

splayer::~splayer() {
  for (int i = 0; i < kPieces; ++i) DropPiece(i);
}

bool StoreNick(char* buffer, const char* nick) {
  // A nickname that is too long is refused whole and the old one stays; buffer needs kNickLength +
  // 1 bytes.
  if (strlen(nick) > kNickLength) return false;
  strcpy(buffer, nick);
  return true;
}

bool splayer::SetNick(const char* text) { return StoreNick(nick, text); }

void splayer::SetSelection(int selection) {
  // Wraps round the slots: -1 becomes the last one, kSlots becomes 0.
  int value = static_cast<Sint8>(selection);
  while (value < 0) value += kSlots;
  while (value > kSlots - 1) value -= kSlots;
  selected = static_cast<Sint8>(value);
}

void splayer::pinged() { lping = ticks::Now(); }

void splayer::DropPiece(int i) {
  delete blocks[i];
  // Cleared so that a second drop, or the destructor, deletes only a null pointer.
  blocks[i] = nullptr;
}
