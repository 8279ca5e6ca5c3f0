#include "live_path.h"

#include "registry.h"

namespace meta {

bool ParseLivePath(const std::string& target, live_path* out) {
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

}  // namespace meta
