#include "servconf.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "variable.h"

namespace {

const int kExitFault = 3;
const int kExitMissing = 4;
// The line buffer of the file format: 198 characters, a newline and a zero byte.
const int kLineCapacity = 200;
const int kLongestLine = kLineCapacity - 2;

// One numeric key: its accepted range and the message printed when a value is
// outside it. `lowest` of shoottime is replaced by 4 * droptime when read.
struct setting {
  const char* key;
  long long lowest;
  long long highest;
  const char* message;
  void (*store)(servconf& config, int value);
};

const setting kSettings[] = {
    {"gametime", 1, 60, ": gametime must be between 1 and 60\n",
     [](servconf& c, int v) { c.gametime = v; }},
    {"port", 0, 65535, ": port must be between 0 and 65535\n",
     [](servconf& c, int v) { c.port = v; }},
    {"contactmetaserver", 0, 1, ": contactmetaserver must be either 0 or 1\n",
     [](servconf& c, int v) { c.contactmetaserver = static_cast<Sint8>(v); }},
    {"newblocktime", 0, 6000, ": newblocktime must be between 0 and 6000\n",
     [](servconf& c, int v) { c.newblocktime = v; }},
    {"timeout", 500, 30000, ": timeout must be between 500 and 30000\n",
     [](servconf& c, int v) { c.timeout = v; }},
    {"noshoottime", 500, 60000, ": noshoottime must be between 500 and 60000\n",
     [](servconf& c, int v) { c.noshoottime = v; }},
    {"noshootboost", 1, INT_MAX, ": noshootboost must be 1 or above\n",
     [](servconf& c, int v) { c.noshootboost = v; }},
    {"droptime", 1, 16383, ": droptime must be between 1 and 16383\n",
     [](servconf& c, int v) { c.droptime = v; }},
    {"shoottime", 0, 65535, ": shoottime must be between 4*droptime and 65535\n",
     [](servconf& c, int v) { c.shootwait = v; }},
    {"pingtimerate", 1, INT_MAX, ": pingtimerate must be 1 or above\n",
     [](servconf& c, int v) { c.pingtimerate = static_cast<Uint32>(v); }},
    {"timeupdaterate", 1, INT_MAX, ": timeupdaterate must be 1 or above\n",
     [](servconf& c, int v) { c.timeupdaterate = static_cast<Uint32>(v); }},
    {"lightning", 0, 1, ": lightning must be either 0 or 1\n",
     [](servconf& c, int v) { c.lightning = static_cast<Sint8>(v); }},
    {"dedicated", 0, 1, ": dedicated must be either 0 or 1\n",
     [](servconf& c, int v) { c.dedicated = static_cast<Sint8>(v); }},
    {"followers", 0, 1, ": followers must be either 0 or 1\n",
     [](servconf& c, int v) { c.followers = static_cast<Sint8>(v); }},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one line into `line` (at most kLineCapacity - 1 bytes kept) and reports
// its length without the line end; false at the end of the file.
bool ReadLine(FILE* file, char* line, int* length) {
  int c = getc(file);
  if (c == EOF) return false;
  int count = 0;
  while (c != EOF && c != '\n') {
    if (count < kLineCapacity - 1) line[count] = static_cast<char>(c);
    ++count;
    c = getc(file);
  }
  // A carriage return right before the newline belongs to the line end.
  if (c == '\n' && count > 0 && count <= kLineCapacity - 1 && line[count - 1] == '\r') --count;
  *length = count;
  line[count < kLineCapacity - 1 ? count : kLineCapacity - 1] = '\0';
  return true;
}

// Splits "key = value": the key loses every space, the value its leading ones.
// False when the line holds no '='.
bool SplitLine(const char* line, char* key, char* value) {
  const char* equals = strchr(line, '=');
  if (equals == nullptr) return false;
  int k = 0;
  for (const char* p = line; p < equals; ++p)
    if (*p != ' ') key[k++] = *p;
  key[k] = '\0';
  const char* v = equals + 1;
  while (*v == ' ') ++v;
  strcpy(value, v);
  return true;
}

}  // namespace

servconf::servconf() { reset(); }

servconf::~servconf() {}

void servconf::reset() {
  strcpy(infoline, "BadConfig");
  gametime = -1;
  port = 8550;
  contactmetaserver = 0;
  timeout = 5000;
  newblocktime = 350;
  noshoottime = 3000;
  noshootboost = 6000;
  droptime = 40;
  shootwait = 150;
  pingtimerate = 500;
  timeupdaterate = 300;
  lightning = 0;
  dedicated = 0;
  followers = 0;
}

bool servconf::same(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

void servconf::load(const char* filename) {
  int status = read(filename, stdout);
  if (status != 0) exit(status);
}

int servconf::read(const char* filename, FILE* out) {
  FILE* file = fopen(filename, "r");
  if (file == nullptr) {
    fprintf(out, "File %s not found!\n", filename);
    return kExitMissing;
  }
  char line[kLineCapacity];
  int length = 0;
  int status = 0;
  for (int number = 1; status == 0 && ReadLine(file, line, &length); ++number) {
    if (length > kLongestLine) {
      fprintf(out, "Line %d too long!\n", number);
      status = kExitFault;
    } else {
      status = ApplyLine(line, filename, number, out);
    }
  }
  fclose(file);
  return status;
}

int servconf::ApplyLine(const char* line, const char* filename, int number, FILE* out) {
  if (line[0] == '#' || line[0] == '\0' || line[0] == '\r') return 0;
  char key[kLineCapacity], value[kLineCapacity];
  const setting* known = nullptr;
  bool isInfoline = false;
  if (SplitLine(line, key, value)) {
    isInfoline = same(key, "infoline");
    for (const setting& s : kSettings)
      if (same(key, s.key)) known = &s;
  }
  if (isInfoline) {
    // Only the first 49 characters are kept.
    size_t kept = strnlen(value, sizeof infoline - 1);
    memcpy(infoline, value, kept);
    infoline[kept] = '\0';
    return 0;
  }
  if (known == nullptr) {
    fprintf(out, "Error in %s line %d.\n", filename, number);
    return kExitFault;
  }
  int n = variable::Str2Int(value, 0);
  // shoottime is checked against the droptime read so far.
  long long lowest = strcmp(known->key, "shoottime") == 0 ? 4LL * droptime : known->lowest;
  if (n < lowest || n > known->highest) {
    fprintf(out, "%s:%d%s", filename, number, known->message);
    return kExitFault;
  }
  known->store(*this, n);
  return 0;
}
