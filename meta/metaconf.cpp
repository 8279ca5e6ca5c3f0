/*
 * Turns the settings file into the fields of metaconf, one line at a time, and works out where the
 * state and history files live. Read hands conffile::Read a callback and the object; for a line
 * passed to it, the callback splits key from value, tries the table of numbers first, then the
 * keys that hold addresses, names, origins or paths. A value is checked before it is stored, so a
 * refused one leaves its field as it was, and a key given again replaces the earlier value. Zero
 * means the line was accepted; a fault is printed and its exit status returned.
 */
#include "metaconf.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "conffile.h"
#include "registry.h"
#include "variable.h"

namespace meta {

namespace {

// One numeric key: its range, the message printed when a value is outside
// it, and its field.
struct number_setting {
  const char* key;
  // Both bounds are inclusive: for pinginterval, 100 and 60000 pass and 99 is refused.
  long long lowest;
  long long highest;
  // Starts with a colon and ends with a newline, because Fault prints it directly after the line
  // number.
  const char* message;
  // A pointer to member, so the table stays constant and a row works on whichever metaconf is
  // being filled.
  int metaconf::*field;
};

// A number's key needs only a row here and an int field. The bounds appear twice in a row, as
// numbers and in the message, and must change together. Settings with the range 0 to 1 are
// switches kept as int.
const number_setting kNumbers[] = {
    {"port", 0, 65535, ": port must be between 0 and 65535\n", &metaconf::port},
    {"httpport", 0, 65535, ": httpport must be between 0 and 65535\n", &metaconf::httpport},
    {"pinginterval", 100, 60000, ": pinginterval must be between 100 and 60000\n", &metaconf::pinginterval},
    {"unlistafter", 1000, 600000, ": unlistafter must be between 1000 and 600000\n", &metaconf::unlistafter},
    {"maxentries", 1, 1000000, ": maxentries must be between 1 and 1000000\n", &metaconf::maxentries},
    {"entriesperaddress", 1, 1000000, ": entriesperaddress must be between 1 and 1000000\n",
     &metaconf::entriesperaddress},
    {"maxunconfirmed", 1, 1000000, ": maxunconfirmed must be between 1 and 1000000\n", &metaconf::maxunconfirmed},
    {"unconfirmedpingrate", 1, 100000, ": unconfirmedpingrate must be between 1 and 100000\n",
     &metaconf::unconfirmedpingrate},
    {"announcerate", 1, 1000, ": announcerate must be between 1 and 1000\n", &metaconf::announcerate},
    {"unverified", 0, 1, ": unverified must be 0 or 1\n", &metaconf::unverified},
    {"maxconnections", 1, 1000000, ": maxconnections must be between 1 and 1000000\n", &metaconf::maxconnections},
    {"connectionsperaddress", 1, 1000000, ": connectionsperaddress must be between 1 and 1000000\n",
     &metaconf::connectionsperaddress},
    {"connectionsperprefix", 1, 1000000, ": connectionsperprefix must be between 1 and 1000000\n",
     &metaconf::connectionsperprefix},
    {"maxheader", 1024, 65536, ": maxheader must be between 1024 and 65536\n", &metaconf::maxheader},
    {"requesttimeout", 1, 3600, ": requesttimeout must be between 1 and 3600\n", &metaconf::requesttimeout},
    {"idletimeout", 1, 86400, ": idletimeout must be between 1 and 86400\n", &metaconf::idletimeout},
    {"watchlinger", 0, 3600, ": watchlinger must be between 0 and 3600\n", &metaconf::watchlinger},
    {"maxviewers", 1, 1000000, ": maxviewers must be between 1 and 1000000\n", &metaconf::maxviewers},
    {"maxfollowed", 0, 10000, ": maxfollowed must be between 0 and 10000\n", &metaconf::maxfollowed},
    {"webplay", 0, 1, ": webplay must be 0 or 1\n", &metaconf::webplay},
    {"seatsperaddress", 0, 1000, ": seatsperaddress must be between 0 and 1000\n", &metaconf::seatsperaddress},
    {"maxseats", 0, 100000, ": maxseats must be between 0 and 100000\n", &metaconf::maxseats},
    {"followsperaddress", 1, 10000, ": followsperaddress must be between 1 and 10000\n",
     &metaconf::followsperaddress},
    {"maxbots", 0, 10000, ": maxbots must be between 0 and 10000\n", &metaconf::maxbots},
    {"recordall", 0, 1, ": recordall must be 0 or 1\n", &metaconf::recordall},
    {"maxrecorded", 0, 10000, ": maxrecorded must be between 0 and 10000\n", &metaconf::maxrecorded},
    {"recordchat", 0, 1, ": recordchat must be 0 or 1\n", &metaconf::recordchat},
    {"historydays", 1, 36500, ": historydays must be between 1 and 36500\n", &metaconf::historydays},
    {"historygames", 1, 100000000, ": historygames must be between 1 and 100000000\n", &metaconf::historygames},
};

// The words of a value: separated by spaces, tabs or commas.
std::vector<std::string> Words(const char* value) {
  std::vector<std::string> words;
  std::string word;
  // The loop has no end condition because the terminating zero must also pass through the
  // separator branch, which stores the last word.
  for (const char* p = value;; ++p) {
    // Counting '\r' as a separator keeps the end of a CRLF line out of the last word.
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == ',' || *p == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// Prints file, line number and message as one line, such as "meta.conf:12: port must be between 0
// and 65535", and returns the status for the caller to pass on.
int Fault(const char* filename, int number, const char* message, FILE* out) {
  fprintf(out, "%s:%d%s", filename, number, message);
  return conffile::kExitFault;
}

// Other people's game servers are not the site's to fill with bots: only
// those named here, besides this host's own; "all" alone opens every one.
int ReadBotServers(metaconf& config, const std::vector<std::string>& words, const char* filename, int number,
                   FILE* out) {
  const char kMessage[] = ": botservers must be IPv4 addresses separated by spaces, or all\n";
  if (words.size() == 1 && conffile::Same(words[0].c_str(), "all")) {
    config.botservers.clear();
    config.botserversall = true;
    return 0;
  }
  // Collected apart from the settings, so a bad word late in the line does not leave half a list
  // behind.
  std::vector<uint32_t> addresses;
  for (const std::string& w : words) {
    uint32_t ip = 0;
    if (!ParseAddress(w, &ip)) return Fault(filename, number, kMessage, out);
    addresses.push_back(ip);
  }
  // Both fields are set on either path, so a list after an earlier "all" takes that permission
  // back. An empty value gets here too and leaves no addresses.
  config.botservers = addresses;
  config.botserversall = false;
  return 0;
}

}  // namespace

int metaconf::Read(const char* filename, FILE* out) { return conffile::Read(filename, out, ApplyLineOf, this); }

// Static, since the settings object travels through conffile::Read as an untyped pointer; the cast
// relies on Read having passed this.
int metaconf::ApplyLineOf(void* config, const char* line, const char* filename, int number, FILE* out) {
  return static_cast<metaconf*>(config)->ApplyLine(line, filename, number, out);
}

int metaconf::ApplyLine(const char* line, const char* filename, int number, FILE* out) {
  char key[conffile::kLineCapacity], value[conffile::kLineCapacity];
  if (!conffile::SplitLine(line, key, value)) return conffile::UnknownKey(filename, number, out);
  for (const number_setting& s : kNumbers) {
    if (!conffile::Same(key, s.key)) continue;
    int n = variable::Str2Int(value, 0);
    if (n < s.lowest || n > s.highest) return Fault(filename, number, s.message, out);
    this->*s.field = n;
    return 0;
  }
  // Numeric keys have all returned by now. The paths further down use the raw value instead of
  // these words.
  std::vector<std::string> words = Words(value);
  if (conffile::Same(key, "listen") || conffile::Same(key, "publicaddress") || conffile::Same(key, "trustedproxy")) {
    bool isListen = conffile::Same(key, "listen");
    bool isProxy = conffile::Same(key, "trustedproxy");
    uint32_t ip = 0;
    // An empty publicaddress or trustedproxy means none.
    bool ok = words.size() == 1 ? ParseAddress(words[0], &ip) : (words.empty() && !isListen);
    // For an empty value that is allowed, ip is still 0, which the fields take as none; listen
    // always needs exactly one word.
    if (!ok)
      return Fault(filename, number,
                   isListen  ? ": listen must be an IPv4 address\n"
                   : isProxy ? ": trustedproxy must be an IPv4 address\n"
                             : ": publicaddress must be an IPv4 address\n",
                   out);
    (isListen ? listen : isProxy ? trustedproxy : publicaddress) = ip;
    return 0;
  }
  if (conffile::Same(key, "watchnick")) {
    // The server's rule for nicknames, less room for the digits of web2..web10.
    bool ok = words.size() == 1 && words[0].size() <= 17;
    // Loops over an empty string unless there is exactly one word, so words[0] is never read when
    // it does not exist. The range also shuts out spaces, control characters and bytes beyond
    // ASCII.
    for (char c : words.size() == 1 ? words[0] : std::string()) ok = ok && c >= '!' && c <= 'z';
    if (!ok) return Fault(filename, number, ": watchnick must be 1 to 17 characters from ! to z\n", out);
    watchnick = words[0];
    return 0;
  }
  if (conffile::Same(key, "sitename")) {
    // A host name as a browser writes it in Host, without the port; empty: none.
    bool ok = words.size() <= 1 && (words.empty() || words[0].size() <= 253);
    // isalnum is undefined for negative values, hence the cast. A colon is refused, so a name with
    // a port such as play.example.org:8855 fails.
    for (char c : words.size() == 1 ? words[0] : std::string())
      ok = ok && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.');
    if (!ok) return Fault(filename, number, ": sitename must be a host name such as play.example.org\n", out);
    sitename = words.empty() ? std::string() : words[0];
    return 0;
  }
  if (conffile::Same(key, "origins")) {
    // Whole origins as a browser sends them: scheme://host[:port].
    for (const std::string& w : words)
      if (w.compare(0, 7, "http://") != 0 && w.compare(0, 8, "https://") != 0)
        return Fault(filename, number, ": origins must be origins such as https://example.org, separated by spaces\n",
                     out);
    // Reached only when each word has passed; an empty value clears the list.
    origins = words;
    return 0;
  }
  if (conffile::Same(key, "metricsfrom") || conffile::Same(key, "norecord")) {
    bool metrics = conffile::Same(key, "metricsfrom");
    // Filled completely before it replaces either list, as in ReadBotServers.
    std::vector<uint32_t> addresses;
    for (const std::string& w : words) {
      uint32_t ip = 0;
      if (!ParseAddress(w, &ip))
        return Fault(filename, number,
                     metrics ? ": metricsfrom must be IPv4 addresses separated by spaces\n"
                             : ": norecord must be IPv4 addresses separated by spaces\n",
                     out);
      addresses.push_back(ip);
    }
    (metrics ? metricsfrom : norecord) = addresses;
    return 0;
  }
  if (conffile::Same(key, "botservers")) return ReadBotServers(*this, words, filename, number, out);
  if (conffile::Same(key, "statefile") || conffile::Same(key, "historyfile")) {
    // The rest of the line, as for the server's infoline; a path may hold spaces.
    std::string& path = conffile::Same(key, "statefile") ? statefile : historyfile;
    // Taken unsplit, so spaces and commas stay in the path. Words has not removed the '\r' of a
    // CRLF line here, so it is stripped by hand; otherwise it would become part of the file name.
    path = value;
    while (!path.empty() && (path.back() == '\r')) path.pop_back();
    return 0;
  }
  return conffile::UnknownKey(filename, number, out);
}

namespace {

// A file of that name in $STATE_DIRECTORY, or "" without one.
std::string InStateDirectory(const char* name) {
  const char* directory = getenv("STATE_DIRECTORY");
  if (directory == nullptr || *directory == '\0') return "";
  // systemd passes one path per StateDirectory= entry, separated by colons.
  std::string first = directory;
  // Without a colon, find returns npos and substr keeps the whole string. "/var/lib/a:/var/lib/b"
  // gives "/var/lib/a", to which the name is added.
  first = first.substr(0, first.find(':'));
  return first + "/" + name;
}

}  // namespace

// The metaserver takes this once, in its constructor; an empty result makes its saving do nothing.
std::string metaconf::StatePath() const { return statefile.empty() ? InStateDirectory("servers.state") : statefile; }

// The metaserver calls this both to open the database and to name it in the log, so the two agree
// only while the setting and the environment stay unchanged. Empty means it runs without a store.
std::string metaconf::HistoryPath() const {
  return historyfile.empty() ? InStateDirectory("history.sqlite") : historyfile;
}

}  // namespace meta
