// Turns the bytes a terminal sends in raw mode into keys.
//
// Arrow keys arrive as escape sequences: ESC [ A in the usual mode, ESC O A
// when the terminal is in application-cursor mode, ESC [ 1 ; 5 A with a
// modifier held. A lone ESC is the Escape key, but only once no further byte
// follows it: the caller says so with Flush() when its wait ran out.
#pragma once

namespace tessarin {

enum class KeyKind { Character, Left, Right, Up, Down, Enter, Escape, Backspace };

struct Key {
  KeyKind kind = KeyKind::Character;
  char character = 0;  // for KeyKind::Character: the byte typed
};

class KeyDecoder {
 public:
  static constexpr int kMaxKeys = 64;

  // Decodes `length` bytes; the keys found are in Keys(0..Count()-1) until
  // the next call. A sequence cut between two calls is completed by the next.
  int Decode(const char* bytes, int length);
  // No more bytes came: a waiting ESC is the Escape key. Returns the count.
  int Flush();
  // An escape sequence has begun and not yet ended.
  bool Pending() const { return state_ != State::Ground; }

  int Count() const { return count_; }
  const Key& KeyAt(int i) const { return keys_[i]; }

 private:
  enum class State { Ground, Escape, Sequence };

  void Take(unsigned char byte);
  void TakeInGround(unsigned char byte);
  void FinishSequence(unsigned char finalByte);
  void Emit(KeyKind kind, char character = 0);

  State state_ = State::Ground;
  Key keys_[kMaxKeys];
  int count_ = 0;
};

}  // namespace tessarin
