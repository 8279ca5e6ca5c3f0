// What readers see: the list as JSON and as an HTML page. The descriptions
// are the servers' own bytes, untrusted; they are escaped here and nowhere
// else: JSON through nlohmann (bytes that are not UTF-8 become U+FFFD,
// control bytes \u00XX), HTML as text only (the same characters as the JSON
// once decoded, with markup characters and control bytes as references).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "announcement.h"
#include "registry.h"

namespace meta {

struct server_row {
  std::string address;  // what clients should use
  int port = 0;
  bool local = false;   // a 127.x source without a public address: this host only
  announcement info;
  int rttMs = -1;
  time_t listedSince = 0;
  // Listed because it answers PING, not proven by a challenge: "unverified"
  // in the JSON and on the page, and not watched from here.
  bool unverified = false;
  std::string note;  // said beside the row, e.g. "computer (level 3)"
};

enum class sort_key { players, description, address, gametime, rtt, since };
const int kSortKeys = static_cast<int>(sort_key::since) + 1;  // since is the last order
// The key named by "sort=..." in a query; false for an unknown name.
bool ParseSortKey(const std::string& name, sort_key* key);
const char* SortKeyName(sort_key key);
void SortRows(std::vector<server_row>* rows, sort_key key);

// "2026-12-16T17:05:00Z".
std::string IsoTime(time_t t);
// The bytes as valid UTF-8: what a JSON reader decodes from ServersJson.
std::string DisplayText(const std::string& bytes);
// DisplayText escaped for HTML text and attribute values.
std::string HtmlText(const std::string& bytes);

// {"servers":[...],"generated":"..."}, one line.
std::string ServersJson(const std::vector<server_row>& rows, time_t generated);
// The list page, sorted by `key`, readable without scripts: meta/pages/
// list.html around the table written here. Its script (list.js) keeps it
// live: on each message of /events it fetches the page again and takes its
// rows, so that these rows are the only ones ever written.
std::string ListPage(const std::vector<server_row>& sortedRows, sort_key key, time_t now);

}  // namespace meta
