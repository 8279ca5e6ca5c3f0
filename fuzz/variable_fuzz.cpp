// Fuzzes the text helpers that cut a received command into fields and read
// numbers. Input: byte 0 is the separator, byte 1 the field number (signed),
// the rest the text (cut at its first zero byte, as the server cuts a datagram).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "variable.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "property broken: %s\n", what);
  abort();
}

// The same reading as Str2Int, written the plain way.
int ReferenceStr2Int(const std::string& s, int from) {
  size_t i = from > 0 ? static_cast<size_t>(from) : 0;
  int minuses = 0;
  while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) minuses += s[i++] == '-';
  if (i >= s.size()) return -1;
  long long value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i++] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return minuses % 2 == 1 ? -static_cast<int>(value) : static_cast<int>(value);
}

// Field `num` of `s` cut at single `ch`, or "" when absent (or empty).
std::string ReferenceField(const std::string& s, char ch, int num) {
  if (num < 0) return s.substr(0, s.find(ch));
  size_t start = 0;
  for (int i = 0; i < num; ++i) {
    size_t next = s.find(ch, start);
    if (next == std::string::npos) return "";
    start = next + 1;
  }
  size_t end = s.find(ch, start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  char ch = static_cast<char>(data[0]);
  int num = static_cast<signed char>(data[1]);
  // Exactly the bytes of the text and its zero: a read past it is caught.
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text = text.substr(0, text.find('\0'));
  char* owned = static_cast<char*>(malloc(text.size() + 1));
  memcpy(owned, text.c_str(), text.size() + 1);

  int from = num;
  if (variable::Str2Int(owned, from) != ReferenceStr2Int(text, from)) Fail("Str2Int");

  if (ch != '\0') {
    std::string expected = ReferenceField(text, ch, num);
    variable::text field = variable::str_split(owned, ch, num);
    if (expected.empty() != !field) Fail("str_split presence");
    if (field && expected != field.get()) Fail("str_split field");

    int number = variable::str_splitgetint(owned, ch, num);
    if (number != (expected.empty() ? -1 : ReferenceStr2Int(expected, 0))) Fail("str_splitgetint");

    variable::text rest = variable::str_fullsplit(owned, ch, num);
    if (rest) {
      if (strlen(rest.get()) == 0 || text.find(rest.get()) == std::string::npos)
        Fail("str_fullsplit is not a tail of the text");
      if (field && strncmp(rest.get(), field.get(), strlen(field.get())) != 0)
        Fail("str_fullsplit does not start with the field");
    }
    if (ch == ' ') {
      bool same = variable::str_splitcompare(owned, num, expected.c_str());
      if (same != !expected.empty()) Fail("str_splitcompare against its own field");
    }
  } else {
    // A zero separator must not run past the text.
    variable::str_split(owned, ch, num);
    variable::str_fullsplit(owned, ch, num);
    variable::str_splitgetint(owned, ch, num);
  }
  free(owned);
  return 0;
}
