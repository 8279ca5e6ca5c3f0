#include "list_render.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "page_files.h"

namespace meta {

namespace {

using ordered_json = nlohmann::ordered_json;

// Dumps with replacement: nlohmann's default dump() throws on bytes that are
// not UTF-8, and an announcement must never be able to end the process.
std::string Dump(const ordered_json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // DEL is a control byte too; as a byte it can only stand inside a string
  // (UTF-8 never uses 0x7F within a longer sequence).
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\x7f')
      escaped += "\\u007f";
    else
      escaped += c;
  }
  return escaped;
}

// A JSON string exactly as Dump writes it. Printable ASCII, what nearly every
// server announces, needs only quotes and backslashes escaped and is written
// here directly; anything else goes through nlohmann, which replaces bytes
// that are not UTF-8 and escapes control bytes. Building the whole list as
// a nlohmann document took tens of milliseconds at 10,000 servers, and every
// reader waited meanwhile.
void AppendJsonString(std::string* out, const std::string& bytes) {
  bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (!plain) {
    *out += Dump(ordered_json(bytes));
    return;
  }
  out->push_back('"');
  for (char c : bytes) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendField(std::string* out, const char* name) {
  *out += '"';
  *out += name;
  *out += "\":";
}

void AppendNumber(std::string* out, const char* name, int value) {
  AppendField(out, name);
  *out += std::to_string(value);
}

void AppendBool(std::string* out, const char* name, bool value) {
  AppendField(out, name);
  *out += value ? "true" : "false";
}

// One server as an object, its keys in the order clients were promised.
// `since` is the row's listed_since already as text: many rows share it.
void AppendRowJson(std::string* out, const server_row& r, const std::string& since) {
  *out += '{';
  AppendField(out, "address");
  AppendJsonString(out, r.address);
  *out += ',';
  AppendNumber(out, "port", r.port);
  *out += ',';
  AppendBool(out, "local", r.local);
  *out += ',';
  AppendField(out, "description");
  AppendJsonString(out, r.info.description);
  *out += ',';
  AppendField(out, "version");
  AppendJsonString(out, r.info.version);
  *out += ',';
  AppendBool(out, "dedicated", r.info.dedicated == 1);
  *out += ',';
  AppendBool(out, "lightning", r.info.lightning == 1);
  *out += ',';
  AppendNumber(out, "gametime", r.info.gametime);
  *out += ',';
  AppendNumber(out, "players", r.info.players);
  *out += ',';
  AppendBool(out, "followers", r.info.followers == 1);
  *out += ',';
  AppendNumber(out, "rtt_ms", r.rttMs);
  *out += ',';
  AppendField(out, "listed_since");
  AppendJsonString(out, since);
  // Only on unverified entries, so that a verified row's bytes are as they
  // always were.
  if (r.unverified) {
    *out += ',';
    AppendBool(out, "unverified", true);
  }
  *out += '}';
}

std::string Text(const char* s) { return s; }

std::string GameLength(int gametime) { return gametime < 0 ? "not set" : std::to_string(gametime) + " min"; }

std::string Since(time_t t) {
  std::string iso = IsoTime(t);  // "YYYY-MM-DDTHH:MM:SSZ"
  if (iso.size() == 20) iso = iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
  return iso;
}

// list.html around the table, split once, then only read.
const page_frame& ListFrame() {
  static const page_frame frame = SplitPageFile("list.html", "<!--servers-->");
  return frame;
}

// "/play/HOST:PORT" and "/watch/HOST:PORT" take the address as the list shows it.
std::string Where(const server_row& r) { return r.address + ":" + std::to_string(r.port); }

// The order's name in words above the table, for the eye and for screen
// readers (the sorted column's arrow alone says nothing to them).
std::string OrderCaption(sort_key key) {
  switch (key) {
    case sort_key::waiting: return "Servers where a player waits come first, then those with both seats free.";
    case sort_key::players: return "Sorted by players, the fullest first.";
    case sort_key::description: return "Sorted by description.";
    case sort_key::address: return "Sorted by address.";
    case sort_key::gametime: return "Sorted by game length, the shortest first.";
    case sort_key::rtt: return "Sorted by round trip, the nearest first.";
    case sort_key::since: return "Sorted by listing time, the longest listed first.";
  }
  return "";
}

// An empty list is a newcomer's dead end unless it says how to fill it.
std::string NothingListedHtml() {
  return "No game servers are listed right now. To list one, start <code>tessarind</code> with "
         "<code>contactmetaserver=1</code> and <code>TESSARIN_METASERVER</code> naming this metaserver (see "
         "<code>docs/metaserver.md</code>); to try everything on one computer, run "
         "<code>bash scripts/demo.sh --web</code>.";
}

void AppendRowHtml(std::string* page, const server_row& r) {
  const std::string where = Where(r);
  *page += SomeoneWaits(r) ? "<tr class=\"waiting\">" : "<tr>";
  *page += "<td class=\"description\">" + HtmlText(r.info.description) + "</td>";
  *page += "<td class=\"players\">" + std::to_string(r.info.players) + "/2";
  if (SomeoneWaits(r)) *page += "<span class=\"waits\">1 player waiting \u2014 play now</span>";
  if (!r.note.empty()) *page += "<span class=\"note\">" + HtmlText(r.note) + "</span>";
  *page += "</td><td class=\"join\">";
  if (HasFreeSeat(r)) *page += "<a class=\"play\" href=\"/play/" + where + "\">Play</a>";
  // Servers that take spectators can be watched here, in the browser
  // (only those proven by a challenge: the live side follows no other).
  if (r.info.followers && !r.unverified) *page += "<a class=\"watch\" href=\"/watch/" + where + "\">Watch</a>";
  *page += "</td><td class=\"address\">" + where;
  if (r.local) *page += "<span class=\"local\"> (this host only)</span>";
  if (r.unverified) *page += "<span class=\"unverified\"> unverified</span>";
  *page += Text("</td><td class=\"followers\">") + (r.info.followers ? "yes" : "no") + "</td>";
  *page += Text("<td class=\"lightning\">") + (r.info.lightning ? "on" : "off") + "</td>";
  *page += "<td class=\"gametime\">" + GameLength(r.info.gametime) + "</td>";
  *page += "<td class=\"rtt\">" + (r.rttMs < 0 ? Text("") : std::to_string(r.rttMs) + " ms") + "</td>";
  *page += "<td class=\"since\">" + Since(r.listedSince) + "</td></tr>\n";
}

// The waiting order's groups: someone waits, both seats free, the rest.
int WaitingRank(const server_row& r) { return SomeoneWaits(r) ? 0 : HasFreeSeat(r) ? 1 : 2; }

}  // namespace

bool HasFreeSeat(const server_row& r) { return !r.unverified && r.info.players >= 0 && r.info.players < 2; }

bool SomeoneWaits(const server_row& r) { return !r.unverified && r.info.players == 1; }

bool ParseSortKey(const std::string& name, sort_key* key) {
  const sort_key all[] = {sort_key::players, sort_key::description, sort_key::address,
                          sort_key::gametime, sort_key::rtt, sort_key::since, sort_key::waiting};
  for (sort_key k : all) {
    if (name == SortKeyName(k)) {
      *key = k;
      return true;
    }
  }
  return false;
}

const char* SortKeyName(sort_key key) {
  switch (key) {
    case sort_key::players: return "players";
    case sort_key::description: return "description";
    case sort_key::address: return "address";
    case sort_key::gametime: return "gametime";
    case sort_key::rtt: return "rtt";
    case sort_key::since: return "since";
    case sort_key::waiting: return "waiting";
  }
  return "players";
}

void SortRows(std::vector<server_row>* rows, sort_key key) {
  // Each row's keys are worked out once, not in every comparison: parsing
  // the address and decoding a description cost more than the comparing.
  struct sort_keys {
    size_t row;
    uint32_t ip;
    int port;
    std::string text;  // the description as shown, for the orders that use it
  };
  bool byText = key == sort_key::players || key == sort_key::description || key == sort_key::waiting;
  std::vector<sort_keys> keys(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    const server_row& r = (*rows)[i];
    keys[i].row = i;
    keys[i].ip = 0;
    ParseAddress(r.address, &keys[i].ip);
    keys[i].port = r.port;
    if (byText) keys[i].text = DisplayText(r.info.description);
  }
  const std::vector<server_row>& all = *rows;
  auto primary = [key, &all](const sort_keys& ka, const sort_keys& kb) -> int {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
    const server_row& a = all[ka.row];
    const server_row& b = all[kb.row];
    switch (key) {
      case sort_key::players: {
        int c = cmp(b.info.players, a.info.players);
        return c != 0 ? c : cmp(ka.text, kb.text);
      }
      case sort_key::description: return cmp(ka.text, kb.text);
      case sort_key::address: return 0;
      case sort_key::gametime: return cmp(a.info.gametime, b.info.gametime);
      case sort_key::rtt: return cmp(a.rttMs, b.rttMs);
      case sort_key::since: return cmp(a.listedSince, b.listedSince);
      case sort_key::waiting: {
        int c = cmp(WaitingRank(a), WaitingRank(b));
        if (c == 0) c = cmp(b.info.players, a.info.players);
        return c != 0 ? c : cmp(ka.text, kb.text);
      }
    }
    return 0;
  };
  // Every order ends with the address, so that equal rows keep one order.
  std::stable_sort(keys.begin(), keys.end(), [&](const sort_keys& a, const sort_keys& b) {
    int c = primary(a, b);
    return c != 0 ? c < 0 : std::make_tuple(a.ip, a.port) < std::make_tuple(b.ip, b.port);
  });
  std::vector<server_row> sorted;
  sorted.reserve(rows->size());
  for (const sort_keys& k : keys) sorted.push_back(std::move((*rows)[k.row]));
  rows->swap(sorted);
}

std::string IsoTime(time_t t) {
  tm utc;
  char text[32] = "";
  if (gmtime_r(&t, &utc) != nullptr) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string DisplayText(const std::string& bytes) {
  // ASCII reads back as it is (control bytes are escaped and unescaped), and
  // it is nearly every description: skip the round trip, which the page's
  // sort would otherwise make twice for each comparison.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return bytes;
  // The same replacement as the JSON: dump with U+FFFD for bad bytes, read back.
  std::string quoted = nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string HtmlText(const std::string& bytes) {
  std::string shown = DisplayText(bytes);
  std::string out;
  out.reserve(shown.size() + 16);
  for (char c : shown) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters as references, so that the page holds the same
        // characters as the JSON (a raw carriage return would become a newline).
        if (u < 0x20 || u == 0x7f)
          out += "&#" + std::to_string(u) + ";";
        else
          out += c;
    }
  }
  return out;
}

std::string ServersJson(const std::vector<server_row>& rows, time_t generated) {
  const size_t kBytesPerRow = 256;  // a typical row is about 230
  std::string out;
  out.reserve(64 + rows.size() * kBytesPerRow);
  out += "{\"servers\":[";
  time_t sinceTime = 0;
  std::string since;
  for (size_t i = 0; i < rows.size(); ++i) {
    const server_row& r = rows[i];
    if (i == 0 || r.listedSince != sinceTime) {
      sinceTime = r.listedSince;
      since = IsoTime(sinceTime);
    }
    if (i > 0) out += ',';
    AppendRowJson(&out, r, since);
  }
  out += "],";
  AppendField(&out, "generated");
  AppendJsonString(&out, IsoTime(generated));
  out += '}';
  return out;
}

std::string ListPage(const std::vector<server_row>& rows, sort_key key, time_t now) {
  struct column {
    const char* title;
    const char* sortName;  // null: not sortable
  };
  // Description, players and the buttons first: on a narrow screen each row
  // is a card in this order, and these are what a newcomer chooses by.
  const column columns[] = {{"Description", "description"}, {"Players", "players"},   {"Join", nullptr},
                            {"Address", "address"},         {"Spectators", nullptr},  {"Lightning", nullptr},
                            {"Game length", "gametime"},    {"Round trip", "rtt"},    {"Listed since", "since"}};
  const int kColumns = sizeof columns / sizeof columns[0];
  const page_frame& frame = ListFrame();
  std::string page = frame.before;
  page += "<table>\n<caption>" + OrderCaption(key) + "</caption>\n<thead><tr>";
  for (const column& c : columns) {
    if (c.sortName == nullptr) {
      page += Text("<th>") + c.title + "</th>";
    } else {
      bool sorted = c.sortName == Text(SortKeyName(key));
      page += Text(sorted ? "<th class=\"sorted\">" : "<th>") + "<a href=\"/?sort=" + c.sortName + "\">" + c.title +
              "</a></th>";
    }
  }
  page += "</tr></thead>\n<tbody id=\"servers\" data-sort=\"" + Text(SortKeyName(key)) + "\" data-count=\"" +
          std::to_string(rows.size()) + "\">\n";
  for (const server_row& r : rows) AppendRowHtml(&page, r);
  if (rows.empty())
    page += "<tr><td class=\"empty\" colspan=\"" + std::to_string(kColumns) + "\">" + NothingListedHtml() + "</td></tr>\n";
  page += "</tbody>\n</table>\n<p id=\"status\">List of " + Since(now) + ".</p>\n";
  page += frame.after;
  return page;
}

std::string PlayNowWhere(const std::vector<server_row>& waitingOrder) {
  for (const server_row& r : waitingOrder)
    if (HasFreeSeat(r)) return Where(r);
  return "";
}

std::string NoSeatPage() {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>No free seat - Tessarin</title>\n<link rel=\"stylesheet\" href=\"/pages/list.css\">\n</head>\n"
         "<body>\n<main>\n<h1>No free seat right now</h1>\n"
         "<p>Every listed game server has both seats taken, or none is listed. Matches that can be followed are on "
         "<a href=\"/\">the list</a>, with a Watch button; come back to Play now in a moment.</p>\n<p>" +
         NothingListedHtml() + "</p>\n</main>\n</body>\n</html>\n";
}

}  // namespace meta
