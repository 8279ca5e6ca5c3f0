/*
 * Fills a fixed 65536-byte buffer that stays null-terminated. Appendf formats into a 1024-byte
 * line, so one call adds at most 1023 bytes, and passes it to Append, which cuts at the room left.
 */
#include "screen_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tessarin {

void ScreenText::Append(const char* text) {
  // One byte is held back for the terminator.
  std::size_t room = kCapacity - 1 - length_;
  std::size_t length = std::strlen(text);
  if (length > room) length = room;
  std::memcpy(text_ + length_, text, length);
  length_ += length;
  text_[length_] = '\0';
}

void ScreenText::Appendf(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  Append(line);
}

}  // namespace tessarin
