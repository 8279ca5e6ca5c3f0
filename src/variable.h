// Text helpers with which the server cuts a received command line into fields
// and reads numbers. Fields are separated by single separator characters and
// numbered from 0; separators are never merged, and an empty field is absent.
#pragma once

#include <memory>

namespace variable {

// A field cut out of a text, owned by the caller; null when the field is absent.
using text = std::unique_ptr<char[]>;

// The first run of digits at or after `from`, negative when an odd number of
// '-' lie between `from` and the run; -1 when there is no digit. Runs beyond
// the int range read as the largest int (negated: its negative).
int Str2Int(const char* str, int from);

text str_split(const char* str, char ch, int num);

// Whether field `num` (space separated) exists and equals `str2` exactly.
bool str_splitcompare(const char* str, int num, const char* str2);

// Str2Int of field `num`, or -1 when the field is absent.
int str_splitgetint(const char* str, char ch, int num);

// Everything from the start of field `num` to the end, separators included.
text str_fullsplit(const char* str, char ch, int num);

}  // namespace variable
