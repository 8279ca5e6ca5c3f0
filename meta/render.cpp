/*
 * Turns the registry's listed entries into rows, and rows into either JSON or a complete HTML
 * page. ListedRows copies what is to be shown, SortRows orders it in place by a key that
 * ParseSortKey read from text, and ServersJson or ListPage writes the rows in the order it gets
 * them. The page's script then redraws the table body from lists of the ServersJson form that
 * arrive on /events, and sorts them itself. Columns, wording and sort orders therefore exist
 * twice, in C++ and in the script, and must be changed together.
 */
#include "render.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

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
  // A lower bound only: each DEL grows from one byte to six.
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\x7f')
      escaped += "\\u007f";
    else
      escaped += c;
  }
  return escaped;
}

// The page's script reads these keys by name, so renaming one here breaks its live updates.
// Strings go in as raw bytes; bad UTF-8 is only dealt with when Dump writes the text.
ordered_json RowJson(const server_row& r) {
  ordered_json j;
  j["address"] = r.address;
  j["port"] = r.port;
  j["local"] = r.local;
  j["description"] = r.info.description;
  j["version"] = r.info.version;
  j["dedicated"] = r.info.dedicated == 1;
  j["lightning"] = r.info.lightning == 1;
  j["gametime"] = r.info.gametime;
  j["players"] = r.info.players;
  j["followers"] = r.info.followers == 1;
  j["rtt_ms"] = r.rttMs;
  j["listed_since"] = IsoTime(r.listedSince);
  return j;
}

// Makes a std::string of a literal, so that + joins and == compares characters; two plain char
// pointers cannot be added, and == would compare their addresses. The pointer must not be null.
std::string Text(const char* s) { return s; }

// A negative length means none is set, while 0 is a real value and gives "0 min".
std::string GameLength(int gametime) { return gametime < 0 ? "not set" : std::to_string(gametime) + " min"; }

std::string Since(time_t t) {
  std::string iso = IsoTime(t);  // "YYYY-MM-DDTHH:MM:SSZ"
  // "2024-03-05T14:07:09Z" has 20 characters: the first 10 are the date and the 8 from index 11
  // the time, giving "2024-03-05 14:07:09 UTC". A text of another length, such as IsoTime's empty
  // one, passes through unchanged.
  if (iso.size() == 20) iso = iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
  return iso;
}

// Leaves body and html open; ListPage closes them after the script. The class names styled here
// are set both by ListPage and by the script.
const char kPageHead[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessarin servers</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #1b1b1b; background: #fafafa; }
h1 { font-size: 1.4em; }
table { border-collapse: collapse; }
th, td { padding: 0.3em 0.8em; text-align: left; border-bottom: 1px solid #ddd; white-space: nowrap; }
th a { color: inherit; }
th.sorted a { text-decoration: none; }
th.sorted a::after { content: " \25BE"; }
td.description { white-space: pre-wrap; min-width: 16em; max-width: 28em; overflow-wrap: anywhere; }
.local { color: #8a5a00; font-size: 0.85em; }
#status { color: #555; font-size: 0.9em; }
</style>
</head>
<body>
<h1>Tessarin servers</h1>
<p>Live game servers that answered within the last seconds. Join one with its address and port, for example
<code>tessarin-play --host HOST --port PORT</code>, or pick one from <code>tessarin-play --list</code>.</p>
)HTML";

const char kPageScript[] = R"JS(<script>
"use strict";
(function () {
  const body = document.getElementById("servers");
  const status = document.getElementById("status");
  const sort = body.dataset.sort;
  const addressKey = s => s.address.split(".").map(n => n.padStart(3, "0")).join(".") + ":" + String(s.port).padStart(5, "0");
  const text = (a, b) => a < b ? -1 : a > b ? 1 : 0;
  const orders = {
    players: (a, b) => b.players - a.players || text(a.description, b.description),
    description: (a, b) => text(a.description, b.description),
    address: (a, b) => 0,
    gametime: (a, b) => a.gametime - b.gametime,
    rtt: (a, b) => a.rtt_ms - b.rtt_ms,
    since: (a, b) => text(a.listed_since, b.listed_since),
  };
  const since = iso => iso.length === 20 ? iso.slice(0, 10) + " " + iso.slice(11, 19) + " UTC" : iso;
  function cell(row, className, value) {
    const td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = value;
    row.appendChild(td);
    return td;
  }
  function show(list) {
    const servers = list.servers.slice();
    servers.sort((a, b) => orders[sort](a, b) || text(addressKey(a), addressKey(b)));
    const rows = [];
    for (const s of servers) {
      const tr = document.createElement("tr");
      cell(tr, "description", s.description);
      const where = cell(tr, "address", s.address + ":" + s.port);
      if (s.local) {
        const mark = document.createElement("span");
        mark.className = "local";
        mark.textContent = " (this host only)";
        where.appendChild(mark);
      }
      if (s.followers) {
        const watch = document.createElement("a");
        watch.className = "watch";
        watch.href = "/watch/" + s.address + ":" + s.port;
        watch.textContent = "watch";
        where.append(" ", watch);
      }
      cell(tr, "players", s.players + "/2");
      cell(tr, "followers", s.followers ? "yes" : "no");
      cell(tr, "lightning", s.lightning ? "on" : "off");
      cell(tr, "gametime", s.gametime < 0 ? "not set" : s.gametime + " min");
      cell(tr, "rtt", s.rtt_ms < 0 ? "" : s.rtt_ms + " ms");
      cell(tr, "since", since(s.listed_since));
      rows.push(tr);
    }
    if (rows.length === 0) {
      const tr = document.createElement("tr");
      const td = cell(tr, "empty", "No servers are listed right now.");
      td.colSpan = 8;
      rows.push(tr);
    }
    body.replaceChildren(...rows);
    body.dataset.count = String(servers.length);
    status.textContent = "Live: updated " + since(list.generated) + ".";
  }
  if (!window.EventSource) return;
  const events = new EventSource("/events");
  events.onmessage = e => show(JSON.parse(e.data));
  events.onerror = () => { status.textContent = "Live updates paused; reconnecting."; };
})();
</script>
)JS";

}  // namespace

std::vector<server_row> ListedRows(const registry& list, uint32_t publicAddress) {
  std::vector<server_row> rows;
  rows.reserve(static_cast<size_t>(list.Count(entry_state::listed)));
  for (const auto& item : list.Entries()) {
    const entry& e = item.second;
    if (e.state != entry_state::listed) continue;
    server_row r;
    // A loopback source means a server on this same host. With a public address it is listed under
    // that one; with publicAddress 0 it keeps its loopback address and is marked local, since
    // other machines cannot reach it there.
    bool loopback = IsLoopback(e.source.ip);
    r.address = AddressText(loopback && publicAddress != 0 ? publicAddress : e.source.ip);
    r.local = loopback && publicAddress == 0;
    r.port = e.source.port;
    r.info = e.info;
    r.rttMs = e.rttMs;
    r.listedSince = e.listedSince;
    rows.push_back(std::move(r));
  }
  return rows;
}

// The match is exact, including case. On false, *key is left untouched, so a default the caller
// put there survives.
bool ParseSortKey(const std::string& name, sort_key* key) {
  // A new sort key must be added here as well as in SortKeyName, or its name is never recognised.
  const sort_key all[] = {sort_key::players, sort_key::description, sort_key::address,
                          sort_key::gametime, sort_key::rtt, sort_key::since};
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
  }
  // Reached only by a value that is none of the enumerators.
  return "players";
}

void SortRows(std::vector<server_row>* rows, sort_key key) {
  // Every order ends with the address, so that equal rows keep one order.
  auto where = [](const server_row& r) {
    uint32_t ip = 0;
    ParseAddress(r.address, &ip);
    return std::make_tuple(ip, r.port);
  };
  auto primary = [key](const server_row& a, const server_row& b) -> int {
    // Gives a sign rather than a difference, so it works for strings and cannot overflow on
    // numbers.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (key) {
      case sort_key::players: {
        // The arguments are swapped to put fuller servers first: with 2 players in a and 1 in b,
        // cmp(1, 2) is -1 and a comes first.
        int c = cmp(b.info.players, a.info.players);
        // Compares the text as shown, after bad bytes are replaced, since that is also what the
        // script gets to sort.
        return c != 0 ? c : cmp(DisplayText(a.info.description), DisplayText(b.info.description));
      }
      case sort_key::description: return cmp(DisplayText(a.info.description), DisplayText(b.info.description));
      case sort_key::address: return 0;
      // Negative values, meaning not set, sort before all real lengths; the same goes for a
      // negative round trip below.
      case sort_key::gametime: return cmp(a.info.gametime, b.info.gametime);
      case sort_key::rtt: return cmp(a.rttMs, b.rttMs);
      case sort_key::since: return cmp(a.listedSince, b.listedSince);
    }
    return 0;
  };
  std::stable_sort(rows->begin(), rows->end(), [&](const server_row& a, const server_row& b) {
    int c = primary(a, b);
    return c != 0 ? c < 0 : where(a) < where(b);
  });
}

std::string IsoTime(time_t t) {
  tm utc;
  char text[32] = "";
  // gmtime_r returns null when the year does not fit its field; the result is then the empty
  // string.
  if (gmtime_r(&t, &utc) != nullptr) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Valid UTF-8 comes back unchanged. The parse reads only what dump has just written, so it does
// not throw on bad input bytes.
std::string DisplayText(const std::string& bytes) {
  // The same replacement as the JSON: dump with U+FFFD for bad bytes, read back.
  std::string quoted = nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string HtmlText(const std::string& bytes) {
  std::string shown = DisplayText(bytes);
  std::string out;
  out.reserve(shown.size() + 16);
  for (char c : shown) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for < 0x20
    // below, which would tear UTF-8 sequences apart into references.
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
  // Starts as an array on purpose: with no rows it is written as [], whereas a default value would
  // be null and the script's servers.slice() would fail.
  ordered_json servers = ordered_json::array();
  for (const server_row& r : rows) servers.push_back(RowJson(r));
  ordered_json list;
  list["servers"] = std::move(servers);
  list["generated"] = IsoTime(generated);
  return Dump(list);
}

// Does not sort: key only marks the header and sets data-sort. Rows must already be sorted by the
// same key, or the first live update rearranges the table.
std::string ListPage(const std::vector<server_row>& rows, sort_key key, time_t now) {
  struct column {
    const char* title;
    const char* sortName;  // null: not sortable
  };
  // The order here must match the cells written below and those the script builds; the colspan of
  // 8 in the empty row is this column count.
  const column columns[] = {{"Description", "description"}, {"Address", "address"}, {"Players", "players"},
                            {"Spectators", nullptr},         {"Lightning", nullptr},  {"Game length", "gametime"},
                            {"Round trip", "rtt"},           {"Listed since", "since"}};
  std::string page = kPageHead;
  page += "<table>\n<thead><tr>";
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
  for (const server_row& r : rows) {
    page += "<tr><td class=\"description\">" + HtmlText(r.info.description) + "</td>";
    page += "<td class=\"address\">" + r.address + ":" + std::to_string(r.port);
    if (r.local) page += "<span class=\"local\"> (this host only)</span>";
    // Servers that take spectators can be watched here, in the browser.
    if (r.info.followers)
      page += " <a class=\"watch\" href=\"/watch/" + r.address + ":" + std::to_string(r.port) + "\">watch</a>";
    page += "</td><td class=\"players\">" + std::to_string(r.info.players) + "/2</td>";
    page += Text("<td class=\"followers\">") + (r.info.followers ? "yes" : "no") + "</td>";
    page += Text("<td class=\"lightning\">") + (r.info.lightning ? "on" : "off") + "</td>";
    page += "<td class=\"gametime\">" + GameLength(r.info.gametime) + "</td>";
    // A negative round trip leaves the cell blank.
    page += "<td class=\"rtt\">" + (r.rttMs < 0 ? Text("") : std::to_string(r.rttMs) + " ms") + "</td>";
    page += "<td class=\"since\">" + Since(r.listedSince) + "</td></tr>\n";
  }
  if (rows.empty()) page += "<tr><td class=\"empty\" colspan=\"8\">No servers are listed right now.</td></tr>\n";
  page += "</tbody>\n</table>\n<p id=\"status\">List of " + Since(now) + ".</p>\n";
  // Comes after the table and the status line because the script looks both up by id as soon as it
  // runs.
  page += kPageScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace meta
