// The configuration file format shared by the server and the metaserver:
// key=value lines of at most 198 characters, '#' comments, keys compared
// ignoring case with every space dropped. The reader walks the lines and
// hands each one that is not a comment or blank to the program's own table
// of keys. Free of SDL, so that programs without it read files the same way.
#pragma once

#include <cstdio>

namespace conffile {

const int kExitFault = 3;
const int kExitMissing = 4;
// The line buffer of the format: 198 characters, a newline and a zero byte.
const int kLineCapacity = 200;
const int kLongestLine = kLineCapacity - 2;

// Applies one line (not a comment, not blank, within the length); returns 0
// or the exit status of the fault, whose message it printed to `out`.
using applier = int (*)(void* context, const char* line, const char* filename, int number, FILE* out);

// Reads the file line by line, printing the format's own faults ("File X not
// found!", "Line N too long!"), and stops at the first fault. Returns 0 when
// the whole file was accepted, else the exit status for the fault.
int Read(const char* filename, FILE* out, applier apply, void* context);

// Splits "key = value" into buffers of kLineCapacity: the key loses every
// space, the value its leading ones. False when the line holds no '='.
bool SplitLine(const char* line, char* key, char* value);

// Equal ignoring the case of ASCII letters.
bool Same(const char* a, const char* b);

// The message for a key that matched nothing: "Error in X line N.".
int UnknownKey(const char* filename, int number, FILE* out);

}  // namespace conffile
