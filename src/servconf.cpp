/*
 * Holds the server's settings and fills them from the configuration file. The shared reader hands
 * each meaningful line to ApplyLine through a static adapter; the key is looked up in a table of
 * ranges, and the value is stored only once it lies in range. The text setting infoline is handled
 * apart from the numeric ones. The first fault stops the reading, and load turns it into the end
 * of the process.
 */
#include "servconf.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "conffile.h"
#include "variable.h"

namespace {

using conffile::kExitFault;
using conffile::kLineCapacity;

// One numeric key: its accepted range and the message printed when a value is
// outside it. `lowest` of shoottime is replaced by 4 * droptime when read.
struct setting {
  const char* key;
  long long lowest;
  long long highest;
  const char* message;
  // A plain function pointer, so that fields of different types can share one table; the lambdas
  // capture nothing and convert to it.
  void (*store)(servconf& config, int value);
};

// A new numeric key needs only a row here. Its range must fit the field's type, because the store
// functions narrow without checking.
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

}  // namespace

servconf::servconf() { reset(); }

servconf::~servconf() {}

// These values stand for every key the file leaves out. The gametime of -1 lies outside the
// accepted 1 to 60, so no file can set it.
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

bool servconf::same(const char* a, const char* b) { return conffile::Same(a, b); }

void servconf::load(const char* filename) {
  int status = read(filename, stdout);
  if (status != 0) exit(status);
}

// Does not reset first: keys missing from the file keep their present values, and lines accepted
// before a fault stay applied.
int servconf::read(const char* filename, FILE* out) {
  return conffile::Read(filename, out, ApplyLineOf, this);
}

// The reader takes a plain function, so the object travels as the context pointer and is cast back
// here.
int servconf::ApplyLineOf(void* config, const char* line, const char* filename, int number, FILE* out) {
  return static_cast<servconf*>(config)->ApplyLine(line, filename, number, out);
}

int servconf::ApplyLine(const char* line, const char* filename, int number, FILE* out) {
  char key[kLineCapacity], value[kLineCapacity];
  const setting* known = nullptr;
  bool isInfoline = false;
  // A line without '=' leaves known null and is reported below like an unknown key.
  if (conffile::SplitLine(line, key, value)) {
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
    return conffile::UnknownKey(filename, number, out);
  }
  int n = variable::Str2Int(value, 0);
  // shoottime is checked against the droptime read so far.
  long long lowest = strcmp(known->key, "shoottime") == 0 ? 4LL * droptime : known->lowest;
  if (n < lowest || n > known->highest) {
    // The message brings its own colon and newline, giving for example "server.conf:3: port must
    // be between 0 and 65535".
    fprintf(out, "%s:%d%s", filename, number, known->message);
    return kExitFault;
  }
  known->store(*this, n);
  return 0;
}
