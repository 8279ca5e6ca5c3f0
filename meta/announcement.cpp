/*
 * Converts between the LISTME datagram and an announcement. The parser works in stages: framing
 * and keyword, the five numbers, the separators around the two texts, and only then the value
 * limits, so a datagram with several faults reports the earliest stage. It fills a local object
 * and moves it to the caller at the end, which leaves the caller's object alone on failure. The
 * formatter writes the same layout but checks no limits.
 */
#include "announcement.h"

#include <cstring>

namespace meta {

namespace {

const char kKeyword[] = "LISTME ";
const uint8_t kSeparator = 0x01;

// Reads "-?[0-9]{1,3}" followed by one space at `*at`, advancing past both.
// Three digits are plenty for every field and keep the value far from overflow.
bool ReadNumber(const uint8_t* data, size_t end, size_t* at, int* value) {
  // Works on a copy of the position, so the outputs change only on success. "-1 " gives -1 and
  // advances by 3, "007 " gives 7, and "1234 " fails at its fourth digit.
  size_t p = *at;
  bool negative = p < end && data[p] == '-';
  if (negative) ++p;
  int result = 0, digits = 0;
  while (p < end && data[p] >= '0' && data[p] <= '9') {
    if (++digits > 3) return false;
    result = result * 10 + (data[p] - '0');
    ++p;
  }
  if (digits == 0 || p >= end || data[p] != ' ') return false;
  *value = negative ? -result : result;
  *at = p + 1;
  return true;
}

bool IsOnOff(int n) { return n == 0 || n == 1; }

bool InRange(const announcement& a) {
  return IsOnOff(a.dedicated) && IsOnOff(a.lightning) && IsOnOff(a.followers) &&
         (a.gametime == -1 || (a.gametime >= 1 && a.gametime <= 60)) && a.players >= 0 &&
         a.players <= 2;
}

}  // namespace

bool announcement::operator==(const announcement& o) const {
  return dedicated == o.dedicated && lightning == o.lightning && gametime == o.gametime &&
         players == o.players && followers == o.followers && version == o.version &&
         description == o.description;
}

const char* ParseResultName(parse_result result) {
  switch (result) {
    case parse_result::ok: return "ok";
    case parse_result::malformed: return "malformed";
    case parse_result::out_of_range: return "out_of_range";
    case parse_result::bad_version: return "bad_version";
    case parse_result::long_description: return "long_description";
  }
  return "unknown";
}

parse_result ParseAnnouncement(const uint8_t* data, size_t size, announcement* out) {
  // The text ends with its zero byte, which must be the datagram's last byte,
  // and the byte before it closes the description.
  const size_t keyword = sizeof kKeyword - 1;
  // At least nine bytes: seven for the keyword, one separator and the zero. This also keeps the
  // keyword comparison below inside the buffer.
  if (size < keyword + 2 || data[size - 1] != 0) return parse_result::malformed;
  const size_t end = size - 1;  // the zero byte
  if (memchr(data, 0, end) != nullptr) return parse_result::malformed;
  if (memcmp(data, kKeyword, keyword) != 0) return parse_result::malformed;

  announcement a;
  size_t at = keyword;
  int* numbers[] = {&a.dedicated, &a.lightning, &a.gametime, &a.players, &a.followers};
  for (int* n : numbers)
    if (!ReadNumber(data, end, &at, n)) return parse_result::malformed;

  // Version: from the first 0x01 to the second.
  if (at >= end || data[at] != kSeparator) return parse_result::malformed;
  const uint8_t* versionStart = data + at + 1;
  // Since at < end, this length cannot wrap. It is 0 when the first separator is also the last
  // byte, and the search then finds nothing.
  const void* second = memchr(versionStart, kSeparator, end - (at + 1));
  if (second == nullptr) return parse_result::malformed;
  size_t versionLength = static_cast<size_t>(static_cast<const uint8_t*>(second) - versionStart);
  size_t descriptionStart = at + 1 + versionLength + 1;
  // Description: from the second 0x01 to the last, which is the last byte.
  if (descriptionStart >= end || data[end - 1] != kSeparator) return parse_result::malformed;
  // With numbers "0 1 -1 2 1 ", version "1.0" and description "Hi", end is 26: the first separator
  // is at 18, the description starts at 23, and its length is 26 - 1 - 23 = 2.
  size_t descriptionLength = end - 1 - descriptionStart;

  if (!InRange(a)) return parse_result::out_of_range;
  if (versionLength == 0 || versionLength > kLongestVersion) return parse_result::bad_version;
  for (size_t i = 0; i < versionLength; ++i)
    if (versionStart[i] < 0x20 || versionStart[i] > 0x7E) return parse_result::bad_version;
  if (descriptionLength > kLongestDescription) return parse_result::long_description;

  a.version.assign(reinterpret_cast<const char*>(versionStart), versionLength);
  a.description.assign(reinterpret_cast<const char*>(data + descriptionStart), descriptionLength);
  *out = std::move(a);
  return parse_result::ok;
}

std::string FormatAnnouncement(const announcement& a) {
  std::string text = "LISTME " + std::to_string(a.dedicated) + " " + std::to_string(a.lightning) + " " +
                     std::to_string(a.gametime) + " " + std::to_string(a.players) + " " +
                     std::to_string(a.followers) + " ";
  text += '\x01';
  text += a.version;
  text += '\x01';
  text += a.description;
  text += '\x01';
  // This zero counts in size(), so the datagram is size() bytes long; strlen would come out one
  // short and lose the terminator the parser requires.
  text += '\0';
  return text;
}

}  // namespace meta
