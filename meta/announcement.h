// The "LISTME" datagram a game server sends to announce itself:
//   "LISTME d l g p f " 0x01 version 0x01 description 0x01 0x00
// five decimal numbers (dedicated, lightning, game length in minutes or -1,
// players seated, followers allowed), then the version text and the
// description, each enclosed by 0x01 bytes. The description is the server's
// own text, untrusted: it may hold any byte but zero, 0x01 included (nothing
// escapes it), so it runs from the second 0x01 to the last one.
// Pure parsing, no sockets: easy to test and to fuzz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace meta {

const size_t kLongestVersion = 15;
const size_t kLongestDescription = 49;

struct announcement {
  int dedicated = 0;   // 0 or 1
  int lightning = 0;   // 0 or 1
  int gametime = -1;   // minutes, 1..60, or -1 when the server sets none
  int players = 0;     // 0..2
  int followers = 0;   // 0 or 1: spectators allowed
  std::string version;      // 1..15 printable ASCII bytes
  std::string description;  // 0..49 bytes, any but zero, kept as they came

  bool operator==(const announcement& other) const;
  bool operator!=(const announcement& other) const { return !(*this == other); }
};

// Why a datagram was not taken; each reason has its own counter.
enum class parse_result {
  ok,
  malformed,     // not the shape above: keyword, spaces, separators, zero byte
  out_of_range,  // a number outside its values
  bad_version,   // empty, too long or not printable
  long_description,
};
const int kParseResults = 5;
const char* ParseResultName(parse_result result);

// Reads one datagram of `size` bytes. On ok, `out` holds the announcement;
// otherwise `out` is left as it was.
parse_result ParseAnnouncement(const uint8_t* data, size_t size, announcement* out);

// The datagram a server with these values sends (for tests and tools).
std::string FormatAnnouncement(const announcement& a);

}  // namespace meta
