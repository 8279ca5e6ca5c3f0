#include "key_decoder.h"

namespace tessarin {

int KeyDecoder::Decode(const char* bytes, int length) {
  count_ = 0;
  for (int i = 0; i < length; ++i) Take(static_cast<unsigned char>(bytes[i]));
  return count_;
}

int KeyDecoder::Flush() {
  count_ = 0;
  if (state_ == State::Escape) Emit(KeyKind::Escape);
  // An unfinished sequence after ESC [ is noise from a slow line: dropped.
  state_ = State::Ground;
  return count_;
}

void KeyDecoder::Take(unsigned char byte) {
  switch (state_) {
    case State::Ground:
      TakeInGround(byte);
      return;
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        state_ = State::Sequence;
        return;
      }
      // ESC followed by anything else: the Escape key, then that byte.
      Emit(KeyKind::Escape);
      state_ = State::Ground;
      TakeInGround(byte);
      return;
    case State::Sequence:
      // Parameters and intermediates run until a final byte in @..~.
      if (byte >= 0x40 && byte <= 0x7e) {
        FinishSequence(byte);
        state_ = State::Ground;
      }
      return;
  }
}

void KeyDecoder::TakeInGround(unsigned char byte) {
  if (byte == 0x1b) {
    state_ = State::Escape;
  } else if (byte == '\r' || byte == '\n') {
    Emit(KeyKind::Enter);
  } else if (byte == 0x7f || byte == 0x08) {
    Emit(KeyKind::Backspace);
  } else if (byte >= 0x20) {
    // Printable ASCII, and the bytes of UTF-8 characters, pass as they are.
    Emit(KeyKind::Character, static_cast<char>(byte));
  }
}

void KeyDecoder::FinishSequence(unsigned char finalByte) {
  switch (finalByte) {
    case 'A': Emit(KeyKind::Up); break;
    case 'B': Emit(KeyKind::Down); break;
    case 'C': Emit(KeyKind::Right); break;
    case 'D': Emit(KeyKind::Left); break;
    default: break;  // function keys and the like mean nothing here
  }
}

void KeyDecoder::Emit(KeyKind kind, char character) {
  if (count_ >= kMaxKeys) return;
  keys_[count_].kind = kind;
  keys_[count_].character = character;
  ++count_;
}

}  // namespace tessarin
