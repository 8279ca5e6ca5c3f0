/*
 * Cuts a live page's path into its kind and its HOST:PORT, and finds the one listed server that
 * such a text names. ParseLivePath passes the text on unchecked; ListedAt checks it before taking
 * it apart, so a parsed path can go straight in.
 */
#include "live_path.h"

namespace meta {

bool ParseLivePath(const std::string& target, live_path* out) {
  // Without a '?' find gives npos, and substr then keeps the whole target.
  const std::string path = target.substr(0, target.find('?'));
  const std::string watch = "/watch/", play = "/play/";
  for (const std::string* prefix : {&watch, &play}) {
    if (path.compare(0, prefix->size(), *prefix) != 0) continue;
    out->play = prefix == &play;
    out->where = path.substr(prefix->size());
    return true;
  }
  return false;
}

bool WellFormedWhere(const std::string& where) {
  size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || where.size() - colon - 1 > 5 || colon + 1 == where.size())
    return false;
  uint32_t ip = 0;
  if (!ParseAddress(where.substr(0, colon), &ip) || AddressText(ip) != where.substr(0, colon)) return false;
  const std::string port = where.substr(colon + 1);
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int number = std::stoi(port);
  return number >= 1 && number <= 65535 && std::to_string(number) == port;
}

const entry* ListedAt(const registry& list, const std::string& where, uint32_t publicAddress, endpoint* source) {
  if (!WellFormedWhere(where)) return nullptr;
  size_t colon = where.rfind(':');
  uint32_t ip = 0;
  // The result can be ignored: WellFormedWhere has already parsed this same text.
  ParseAddress(where.substr(0, colon), &ip);
  int port = std::stoi(where.substr(colon + 1));
  const entry* found = nullptr;
  for (const auto& item : list.Entries()) {
    const entry& e = item.second;
    if (e.state != entry_state::listed || e.source.port != port) continue;
    if (ShownAddress(e.source.ip, publicAddress) != ip) continue;
    // A second match makes the name ambiguous, so the search ends with *source left untouched.
    if (found != nullptr) return nullptr;
    found = &e;
  }
  if (found != nullptr && source != nullptr) *source = found->source;
  return found;
}

}  // namespace meta
