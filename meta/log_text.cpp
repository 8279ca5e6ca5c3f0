/*
 * Turns outside text into one printable line; backslashes are escaped too, so a literal "\x0a"
 * cannot pass for an escaped newline.
 */
#include "log_text.h"

#include <cstdio>

namespace meta {

std::string LogText(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace meta
