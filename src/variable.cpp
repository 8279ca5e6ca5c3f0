/*
 * Finds fields by walking the separators in place, and copies one out only where its text is
 * returned or parsed. FieldStart locates the field for every lookup, and its null result for a
 * missing field becomes null, false or -1.
 */
#include "variable.h"

#include <climits>
#include <cstring>

namespace variable {

namespace {

// Start of field `num`, or null when the text ends before `num` separators.
const char* FieldStart(const char* str, char ch, int num) {
  const char* p = str;
  for (int passed = 0; passed < num; ++passed) {
    p = strchr(p, ch);
    // With '\0' as separator strchr finds the closing zero, and stepping past it would leave the
    // text.
    if (p == nullptr || ch == '\0') return nullptr;
    ++p;
  }
  return p;
}

size_t FieldLength(const char* start, char ch) {
  const char* end = strchr(start, ch);
  return end != nullptr && ch != '\0' ? static_cast<size_t>(end - start) : strlen(start);
}

text Copy(const char* start, size_t length) {
  text copy(new char[length + 1]);
  memcpy(copy.get(), start, length);
  copy[length] = '\0';
  return copy;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int Str2Int(const char* str, int from) {
  size_t length = strlen(str);
  size_t i = from > 0 ? static_cast<size_t>(from) : 0;
  int minuses = 0;
  // Skips to the first digit and counts each '-' passed: "a-b-12" has two, so the result is 12.
  while (i < length && !IsDigit(str[i])) {
    if (str[i] == '-') ++minuses;
    ++i;
  }
  if (i >= length) return -1;
  // Saturate instead of overflowing: a client may send any number of digits.
  long long value = 0;
  for (; i < length && IsDigit(str[i]); ++i) {
    value = value * 10 + (str[i] - '0');
    // Clamping after every digit keeps the next step at or below INT_MAX * 10 + 9, which fits a
    // long long.
    if (value > INT_MAX) value = INT_MAX;
  }
  int result = static_cast<int>(value);
  return minuses % 2 == 1 ? -result : result;
}

text str_split(const char* str, char ch, int num) {
  const char* start = FieldStart(str, ch, num);
  if (start == nullptr) return nullptr;
  size_t length = FieldLength(start, ch);
  if (length == 0) return nullptr;
  return Copy(start, length);
}

bool str_splitcompare(const char* str, int num, const char* str2) {
  // Compared in place: every datagram is tested against a dozen keywords.
  const char* start = FieldStart(str, ' ', num);
  if (start == nullptr) return false;
  size_t length = FieldLength(start, ' ');
  // Lengths are compared first, so "PINGTIME" does not match "PING" and memcmp stays inside both
  // texts.
  return length != 0 && length == strlen(str2) && memcmp(start, str2, length) == 0;
}

int str_splitgetint(const char* str, char ch, int num) {
  text field = str_split(str, ch, num);
  if (!field) return -1;
  return Str2Int(field.get(), 0);
}

text str_fullsplit(const char* str, char ch, int num) {
  const char* start = FieldStart(str, ch, num);
  // Only an empty remainder counts as absent: split at spaces, field 1 of "a  b" is " b" here but
  // null in str_split.
  if (start == nullptr || *start == '\0') return nullptr;
  return Copy(start, strlen(start));
}

}  // namespace variable
